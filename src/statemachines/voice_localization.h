#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace zelvio {

// What a spoken answer to a permission prompt was recognised as. At most one flag is set;
// none set means nothing was recognised.
struct PermissionAnswer {
    bool affirmative = false;
    bool negative = false;
    bool always = false;

    bool isRecognised() const { return affirmative || negative || always; }
    bool operator==(const PermissionAnswer&) const = default;
};

// The fixed texts the voice conversation speaks, and the answer words it recognises, in the
// 29 voice languages. Every function takes a two-letter code; a code without texts of its
// own (upper case, a region form, an unknown language) gets the English ones.
class VoiceLocalization {
public:
    // The sentence asking for a tool permission. `detail` empty counts as absent.
    static QString permissionRequest(const QString& tool, const std::optional<QString>& detail, const QString& language);
    // The sentence naming the answers; "always" only when `allowAlways`.
    static QString permissionOptions(const QString& language, bool allowAlways);
    // permissionRequest + " " + permissionOptions.
    static QString permissionMessage(const QString& tool, const std::optional<QString>& detail,
                                     const QString& language, bool allowAlways);
    static QString permissionNotUnderstood(const QString& language, bool allowAlways);
    static QString compactingSession(const QString& language);
    static QString speakNow(const QString& language);
    static QString voiceTestResponse(const QString& text, const QString& language);

    // Lower-case answer words in the order they are tried; an entry with a blank is a phrase.
    static QStringList affirmativeWords(const QString& language);
    static QStringList negativeWords(const QString& language);
    static QStringList alwaysWords(const QString& language);

    // What a spoken answer may be, as the recogniser's hints: the answer words, and for a
    // question with options each option's label and its number ("option two", "two").
    static QStringList answerHints(const QString& language, const QStringList& optionLabels = {});

    // The text names one of the words (whole text, a phrase inside it, or one of its
    // blank-separated pieces).
    static bool matchesWords(const QString& text, const QStringList& words);
    static bool isAlways(const QString& text, const QString& language);
    static bool isNegative(const QString& text, const QString& language);
    // An affirmative word outside any "always" words.
    static bool isAffirmative(const QString& text, const QString& language);

    // Reads an answer in the given language (English without one). A refusal wins over
    // "always"; a refusal and a yes together are no answer (the question is asked again).
    // "always" counts only when no answer word of another kind is said with it. A one-word
    // answer that the language does not know is tried in every other voice language.
    static PermissionAnswer detectPermissionResponse(const QString& text, const std::optional<QString>& language);
};

} // namespace zelvio
