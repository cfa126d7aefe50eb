#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace zelvio {

// One answer a question offers.
struct AskUserQuestionOption {
    QString label {};
    std::optional<QString> description {};

    bool operator==(const AskUserQuestionOption&) const = default;

    QJsonObject toJson() const;
    static std::optional<AskUserQuestionOption> fromJson(const QJsonObject& object);
};

// One question with its options in the order they are offered.
struct AskUserQuestionItem {
    QString question {};
    std::optional<QString> header {};
    QList<AskUserQuestionOption> options {};

    bool operator==(const AskUserQuestionItem&) const = default;

    QJsonObject toJson() const;
    static std::optional<AskUserQuestionItem> fromJson(const QJsonObject& object);
};

// A set of questions an agent asks, answered one after the other. The owner advances
// currentIndex and appends to answers (the chosen option position per question).
struct AskUserQuestionData {
    QList<AskUserQuestionItem> questions {};
    qint64 currentIndex = 0;
    QList<qint64> answers {};

    bool operator==(const AskUserQuestionData&) const = default;

    // The question at currentIndex, or nothing when currentIndex is out of range.
    std::optional<AskUserQuestionItem> currentQuestion() const;
    // True once there are at least as many answers as questions (whatever currentIndex says).
    bool isComplete() const;

    QJsonObject toJson() const;
    static std::optional<AskUserQuestionData> fromJson(const QJsonObject& object);
};

} // namespace zelvio
