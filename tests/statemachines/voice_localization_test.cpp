/*
 * Pins down, case by case, what a voice user hears and how the words spoken back are understood.
 * The texts are built from a tool name, an optional detail and a language code; the answers are
 * sorted into yes, no, always or nothing, or matched to one of several option labels. The two
 * sides meet where the first word of each answer list is fed back into the recogniser in its own
 * language. The functions are called as plain static or free functions, so the cases share no
 * state and can run in any order.
 */
#include "statemachines/option_matching.h"
#include "statemachines/voice_language.h"
#include "statemachines/voice_localization.h"

#include "test_printers.h"

#include <gtest/gtest.h>

using namespace zelvio;

namespace {

using VL = VoiceLocalization;

// Codes are compared as they stand, with no case folding and no cutting off of a region, so a
// caller has to reduce a locale name to the bare code first.
TEST(VoiceLanguages, TwentyNineCodesExactlyMatched)
{
    EXPECT_EQ(allVoiceLanguages.size(), 29u);
    // Checking both ends of the list makes a reordering or an addition at either end show up here,
    // besides the count.
    EXPECT_EQ(toString(allVoiceLanguages.front()), QStringLiteral("bg"));
    EXPECT_EQ(toString(allVoiceLanguages.back()), QStringLiteral("zh"));
    EXPECT_EQ(voiceLanguageFromCode(QStringLiteral("ca")), VoiceLanguage::Catalan);
    for (const char* code : { "EN", "en-US", "", "xx" })
        EXPECT_FALSE(voiceLanguageFromCode(QString::fromLatin1(code))) << code;
    // The display name is in the language's own script, not in English.
    EXPECT_EQ(displayName(VoiceLanguage::Greek), QStringLiteral("Ελληνικά"));
}

TEST(VoiceTexts, PermissionSentences)
{
    struct Case {
        // Case is ignored, so "bAsH" still gives the sentence for running a command, but blanks
        // are not trimmed: "Bash " counts as an unknown tool and is named in the general sentence.
        const char* tool;
        // No detail and an empty detail give the same short sentence. A single blank is a detail
        // and is kept, which is why that case expects two blanks before the full stop.
        std::optional<QString> detail;
        const char* language;
        // Whole sentences are compared because the place of the detail depends on both tool and
        // language: in Japanese "a.txt" opens the Read sentence, while "foo" follows a colon in
        // the Grep one. "Task" drops its detail.
        const char* expected;
    };
    const Case cases[] = {
        { "Bash", QStringLiteral("ls -la"), "en", "I need permission to run: ls -la." },
        { "bAsH", std::nullopt, "en", "I need permission to run." },
        { "Bash ", std::nullopt, "en", "I need permission for Bash ." },
        { "Bash", QString(), "en", "I need permission to run." },
        { "Bash", QStringLiteral(" "), "en", "I need permission to run:  ." },
        { "Task", QStringLiteral("x"), "en", "I need permission to run a task." },
        { "Glob", QStringLiteral("*.swift"), "en", "I need permission to search files with *.swift." },
        { "WebFetch", QStringLiteral("example.org"), "es", "Necesito permiso para acceder a example.org." },
        { "mcp__zelvio__notify", QStringLiteral("hi"), "es", "Necesito permiso para mcp__zelvio__notify: hi." },
        { "Glob", std::nullopt, "fr", "J'ai besoin de permission pour Glob." },
        { "Read", QStringLiteral("a.txt"), "de", "Ich brauche Erlaubnis zum Lesen von a.txt." },
        { "Edit", QStringLiteral("a.txt"), "nl", "Ik heb toestemming nodig om a.txt te bewerken." },
        { "Write", QStringLiteral("a.txt"), "bg", "Нуждая се от разрешение за запис на a.txt." },
        { "Bash", QStringLiteral("ls"), "hu", "Engedélyre van szükségem a futtatáshoz: ls." },
        { "Read", QStringLiteral("a.txt"), "ja", "a.txtを読む許可が必要です。" },
        { "Grep", QStringLiteral("foo"), "ja", "内容を検索する許可が必要です: foo。" },
        { "Other", QStringLiteral("x"), "zh", "我需要Other的权限: x。" },
        { "Edit", QStringLiteral("a.txt"), "ko", "a.txt 편집 권한이 필요합니다." },
        { "Read", std::nullopt, "EN", "I need permission to read." },
        { "Read", std::nullopt, "pt-BR", "I need permission to read." },
    };
    // The last two cases pass "EN" and "pt-BR", which are no exact codes, and expect the English
    // sentence instead of an empty one.
    for (const Case& c : cases)
        EXPECT_EQ(VL::permissionRequest(QString::fromUtf8(c.tool), c.detail, QString::fromLatin1(c.language)),
                  QString::fromUtf8(c.expected))
            << c.tool << " " << c.language;

    // The last argument decides whether "always" is among the offered answers; the hint is
    // appended to the same sentence that permissionRequest gives.
    EXPECT_EQ(VL::permissionMessage(QStringLiteral("Bash"), QStringLiteral("ls -la"), QStringLiteral("en"), true),
              QStringLiteral("I need permission to run: ls -la. Say: allow, cancel, or always."));
    EXPECT_EQ(VL::permissionMessage(QStringLiteral("Bash"), QStringLiteral("ls -la"), QStringLiteral("en"), false),
              QStringLiteral("I need permission to run: ls -la. Say: allow or cancel."));
}

TEST(VoiceTexts, ShortTexts)
{
    // Ukrainian and Swedish expect the English wording here, while German has its own. A
    // translation added for either of them has to change these lines too.
    EXPECT_EQ(VL::compactingSession(QStringLiteral("uk")), QStringLiteral("Compacting session."));
    EXPECT_EQ(VL::compactingSession(QStringLiteral("sv")), QStringLiteral("Compacting session."));
    EXPECT_EQ(VL::compactingSession(QStringLiteral("de")), QStringLiteral("Sitzung wird komprimiert."));
    EXPECT_EQ(VL::permissionNotUnderstood(QStringLiteral("zh"), false), QStringLiteral("没有听清。请说：允许或取消。"));
    EXPECT_EQ(VL::permissionNotUnderstood(QStringLiteral("en"), false), QStringLiteral("I didn't understand. Say: allow or cancel."));
    EXPECT_EQ(VL::voiceTestResponse(QStringLiteral("hello"), QStringLiteral("ja")), QStringLiteral("helloと言いましたね"));
    // Empty input still gives the full frame, with its trailing blank.
    EXPECT_EQ(VL::voiceTestResponse(QString(), QStringLiteral("en")), QStringLiteral("You said: "));
    // The heard words are put in once and not searched again, so a user who says the placeholder
    // itself gets it back unchanged.
    EXPECT_EQ(VL::voiceTestResponse(QStringLiteral("{text}"), QStringLiteral("en")), QStringLiteral("You said: {text}"));
    EXPECT_EQ(VL::speakNow(QStringLiteral("pl")), QStringLiteral("Mów teraz"));
}

// Every answer the prompt offers is understood in its own language, so the user is never
// told to say something that would not be recognised.
TEST(VoiceTexts, EveryOfferedAnswerIsRecognised)
{
    // Walking the full language list means a language added there is covered without a new case.
    for (VoiceLanguage language : allVoiceLanguages) {
        const QString code = toString(language);
        EXPECT_EQ(VL::affirmativeWords(code).isEmpty(), false);
        // Just the first entry of each list is tried. It has to be recognised under its own
        // meaning, so it must not also count as a word of a stronger or opposite kind in that
        // language.
        EXPECT_TRUE(VL::detectPermissionResponse(VL::affirmativeWords(code).first(), code).affirmative) << code.toStdString();
        EXPECT_TRUE(VL::detectPermissionResponse(VL::negativeWords(code).first(), code).negative) << code.toStdString();
        EXPECT_TRUE(VL::detectPermissionResponse(VL::alwaysWords(code).first(), code).always) << code.toStdString();
    }
    // An unknown code borrows the English words, in line with the English fallback of the
    // sentences.
    EXPECT_EQ(VL::affirmativeWords(QStringLiteral("xx")), VL::affirmativeWords(QStringLiteral("en")));
}

struct AnswerCase {
    const char* text;
    // Without a language, "sure thing" and "oui" are still understood, so a missing setting does
    // not silence the recogniser.
    std::optional<QString> language;
    char expected;   // 'y' affirmative, 'n' negative, 'a' always, '-' nothing
};

TEST(SpokenAnswers, Recognition)
{
    const std::optional<QString> en = QStringLiteral("en");
    const AnswerCase cases[] = {
        { "Yes.", en, 'y' },
        // A refusal and a yes together are no answer: asked again, never refused on a guess.
        { "yes no", en, '-' },
        { "yeah no", en, '-' },
        { "allow no", en, '-' },
        { "no, yes", en, '-' },
        { "no. yes!", en, '-' },
        // A refusal wins over "always", also when other words follow it.
        { "no, always", en, 'n' },
        { "cancel", en, 'n' },
        { "no thanks", en, 'n' },
        { "never, every time", en, 'n' },
        { "yes, please", en, 'y' },
        // "Always" wins over a yes, wherever it stands.
        { "always", en, 'a' },
        { "Always!", en, 'a' },
        { "yes always", en, 'a' },
        { "Yes, always.", en, 'a' },
        { "always, yes", en, 'a' },
        { "yes every time", en, 'a' },
        { "sí, siempre", QStringLiteral("es"), 'a' },
        { "every time", en, 'a' },
        { "all the time", en, 'a' },
        { "Sí", en, 'y' },
        { "ne", en, 'n' },
        { "da", en, 'y' },
        { "immer", en, 'a' },
        { "si", en, 'y' },
        { "no", QStringLiteral("de"), 'n' },
        // Words of other languages count only as one-word answers.
        { "ja bitte", en, '-' },
        { "ja bitte", QStringLiteral("de"), 'y' },
        { "I said da to it", en, '-' },
        { "はい", en, 'y' },
        { "はい、お願いします", QStringLiteral("ja"), '-' },
        { "항상 허용", QStringLiteral("ko"), 'a' },
        { "常に許可", QStringLiteral("ja"), 'a' },
        { "don't", en, 'n' },
        { "don\u2019t", en, '-' },
        { "1", en, '-' },
        { "", en, '-' },
        { "hmm", en, '-' },
        { "ok", QStringLiteral("xx"), 'y' },
        { "sure thing", std::nullopt, 'y' },
        { "oui", std::nullopt, 'y' },
        { "toujours", QStringLiteral("fr"), 'a' },
        { "non merci", QStringLiteral("fr"), 'n' },
        { "всегда", QStringLiteral("ru"), 'a' },
        { "nein, niemals", QStringLiteral("de"), 'n' },
    };
    for (const AnswerCase& c : cases) {
        const PermissionAnswer answer = VL::detectPermissionResponse(QString::fromUtf8(c.text), c.language);
        // The order of this chain does not hide a double result, because the check below allows at
        // most one of the three flags to be set.
        const char got = answer.always ? 'a' : answer.negative ? 'n' : answer.affirmative ? 'y' : '-';
        EXPECT_EQ(got, c.expected) << c.text << " (" << c.language.value_or(QStringLiteral("none")).toStdString() << ")";
        EXPECT_LE(int(answer.affirmative) + int(answer.negative) + int(answer.always), 1);
    }
    // The single questions follow the same ranking as the full answer: with "always" present, the
    // yes no longer counts as a plain yes.
    EXPECT_FALSE(VL::isAffirmative(QStringLiteral("yes always"), QStringLiteral("en")));
    // The phrase "every time" is found inside a longer answer, and "not" in front of it is no
    // refusal word.
    EXPECT_TRUE(VL::isAlways(QStringLiteral("not every time"), QStringLiteral("en")));
}

TEST(OptionAnswers, NumbersWordsAndLabels)
{
    // The first two labels begin with yes and no words, so a plain "yes" gives index 0 and a plain
    // "no" gives index 1.
    const QList<AskUserQuestionOption> options = { { QStringLiteral("Yes, proceed") },
                                                   { QStringLiteral("No, cancel") },
                                                   { QStringLiteral("Maybe later") } };
    struct Case {
        const char* text;
        // The index counts from zero while people count from one: "2" gives 1. With three options,
        // "4" and "0" lie outside the range and give nothing.
        std::optional<qint64> expected;
    };
    const Case cases[] = {
        { "2", 1 }, { "option 2", 1 }, { "Two.", 1 }, { "dos", 1 }, { "the second one", 0 }, { "zwei bitte", 1 },
        { "4", std::nullopt }, { "twenty", std::nullopt }, { "0", std::nullopt },
        { "yes", 0 }, { "maybe", 2 }, { "no, cancel", 1 }, { "no", 1 }, { "No.", 1 }, { "cancel", 1 }, { "Maybe later.", 2 }, { "I think maybe later works", 2 },
        { "", std::nullopt }, { "  ...", std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(matchOptionIndex(QString::fromUtf8(c.text), options), c.expected) << c.text;

    // This returns the spoken number itself, not an index. Blanks around it and a plus sign are
    // accepted, but the text must be a number as a whole, so "3rd" fails.
    EXPECT_EQ(parseOptionNumber(QStringLiteral(" +3 ")), 3);
    EXPECT_EQ(parseOptionNumber(QStringLiteral("五")), 5);
    EXPECT_FALSE(parseOptionNumber(QStringLiteral("3rd")));
}

// A filler word or a fragment inside another word must not pick an option.
TEST(OptionAnswers, FillersDoNotPickAnOption)
{
    // The labels are chosen to tempt a loose match: "a" is a word of the first, "no" begins the
    // second, and "ca" begins both "cache" and "Cancel".
    const QList<AskUserQuestionOption> options = { { QStringLiteral("Use a cache") },
                                                   { QStringLiteral("Nothing now") },
                                                   { QStringLiteral("Cancel") } };
    for (const char* text : { "a", "uh", "no", "ca", "the", "er" })
        EXPECT_EQ(matchOptionIndex(QString::fromUtf8(text), options), std::nullopt) << text;
    // A telling whole word is enough to pick its label, so the filler rule does not demand the
    // full text.
    EXPECT_EQ(matchOptionIndex(QStringLiteral("cache"), options), 0);
    EXPECT_EQ(matchOptionIndex(QStringLiteral("please cancel"), options), 2);
    EXPECT_EQ(matchOptionIndex(QStringLiteral("nothing"), options), 1);
}

} // namespace
