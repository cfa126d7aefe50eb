/*
 * Holds the JSON form of an agent's question set and the two queries that follow its progress. The
 * records nest: a set writes its questions, each question writes its options, and reading goes
 * down the same levels through each type's own fromJson. Progress is kept in two separate values,
 * the current index and the list of answers, and nothing here ties one to the other.
 */
#include "core/ask_user_question_data.h"

#include "core/json_reader.h"

namespace zelvio {

QJsonObject AskUserQuestionOption::toJson() const
{
    QJsonObject object { { QLatin1String("label"), label } };
    insertIfPresent(object, QLatin1String("description"), description);
    return object;
}

std::optional<AskUserQuestionOption> AskUserQuestionOption::fromJson(const QJsonObject& object)
{
    JsonReader reader(object);
    AskUserQuestionOption option;
    option.label = reader.string(QLatin1String("label"));
    option.description = reader.optionalString(QLatin1String("description"));
    if (!reader.ok())
        return std::nullopt;
    return option;
}

QJsonObject AskUserQuestionItem::toJson() const
{
    QJsonObject object { { QLatin1String("question"), question } };
    insertIfPresent(object, QLatin1String("header"), header);
    // The options array is written even when empty, unlike the header, which is left out when
    // unset.
    object.insert(QLatin1String("options"),
                  jsonArrayOf(options, [](const AskUserQuestionOption& option) { return option.toJson(); }));
    return object;
}

std::optional<AskUserQuestionItem> AskUserQuestionItem::fromJson(const QJsonObject& object)
{
    JsonReader reader(object);
    AskUserQuestionItem item;
    item.question = reader.string(QLatin1String("question"));
    item.header = reader.optionalString(QLatin1String("header"));
    item.options = reader.records<AskUserQuestionOption>(QLatin1String("options"), &AskUserQuestionOption::fromJson);
    if (!reader.ok())
        return std::nullopt;
    return item;
}

std::optional<AskUserQuestionItem> AskUserQuestionData::currentQuestion() const
{
    // Valid positions run from 0 to size - 1. With two questions, an index of 2, reached after the
    // last one, gives nothing instead of reading past the list.
    if (currentIndex < 0 || currentIndex >= questions.size())
        return std::nullopt;
    return questions.at(currentIndex);
}

bool AskUserQuestionData::isComplete() const
{
    // An empty set counts as complete at once, since 0 >= 0.
    return answers.size() >= questions.size();
}

QJsonObject AskUserQuestionData::toJson() const
{
    QJsonArray answerArray;
    for (qint64 answer : answers)
        answerArray.append(answer);
    return QJsonObject {
        { QLatin1String("questions"),
          jsonArrayOf(questions, [](const AskUserQuestionItem& item) { return item.toJson(); }) },
        { QLatin1String("currentIndex"), currentIndex },
        { QLatin1String("answers"), answerArray },
    };
}

std::optional<AskUserQuestionData> AskUserQuestionData::fromJson(const QJsonObject& object)
{
    JsonReader reader(object);
    AskUserQuestionData data;
    data.questions = reader.records<AskUserQuestionItem>(QLatin1String("questions"), &AskUserQuestionItem::fromJson);
    // The index is not compared with the number of questions here; currentQuestion() copes with
    // one that is out of range.
    data.currentIndex = reader.integer(QLatin1String("currentIndex"));
    for (const QJsonValue& answer : reader.array(QLatin1String("answers"))) {
        // One answer that yields no integer rejects the whole set, because skipping it would shift
        // later answers onto the wrong questions.
        const std::optional<qint64> position = exactJsonInteger(answer);
        if (!position)
            return std::nullopt;
        data.answers.append(*position);
    }
    // This also covers the answers field itself, since the loop above judges only the elements it
    // was given.
    if (!reader.ok())
        return std::nullopt;
    return data;
}

} // namespace zelvio
