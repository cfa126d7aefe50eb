// The answer word lists of VoiceLocalization and the recogniser of spoken permission answers.

#include "statemachines/voice_language.h"
#include "statemachines/voice_localization.h"

#include <QRegularExpression>
#include <array>

namespace zelvio {

namespace {

// One language's row. The entries are compared with text that normalise has already lowered and
// stripped, so a single-word entry must be lower case with no punctuation at either end, or it can
// never match.
struct AnswerWords {
    // Compared exactly, case included: "de" finds its row, while "DE" or "de-AT" finds none and
    // gets the English words.
    const char* code;
    // An initializer_list does not own its elements; these stay valid because the table holding
    // them is a namespace-scope constant.
    std::initializer_list<const char*> affirmative;
    // Tested before the other two lists, so a word added here can turn a former yes into a refusal
    // or into no answer.
    std::initializer_list<const char*> negative;
    // Words that grant for good. A word listed here as well as under affirmative counts as
    // "always", since readIn tests this list before it looks for a plain yes.
    std::initializer_list<const char*> always;
};

// clang-format off
const std::array<AnswerWords, 29> answerWords {{
    { "bg", { "разреши", "позволи", "приемам", "потвърди", "да", "добре", "окей", "ок", "разбира се", "съгласен" },
            { "откажи", "отмени", "отхвърли", "откажа", "не", "никога", "стоп", "спри" },
            { "винаги", "завинаги", "постоянно", "всеки път", "перманентно", "винаги разрешавай" } },
    { "hr", { "dopusti", "dozvoli", "prihvaćam", "potvrdi", "da", "dobro", "ok", "u redu", "naravno", "svakako" },
            { "otkaži", "poništi", "odbij", "odbaci", "ne", "nikad", "stop", "zaustavi" },
            { "uvijek", "zauvijek", "stalno", "svaki put", "trajno", "permanentno" } },
    { "cs", { "povolit", "povol", "přijímám", "potvrdit", "ano", "jo", "dobře", "ok", "samozřejmě", "souhlasím" },
            { "zrušit", "zruš", "zamítni", "odmítni", "ne", "nikdy", "stop", "zastav" },
            { "vždy", "navždy", "trvale", "pokaždé", "permanentně", "stále" } },
    { "da", { "tillad", "accepter", "bekræft", "godkend", "ja", "ok", "godt", "fint", "selvfølgelig" },
            { "annuller", "afvis", "afslå", "nægt", "nej", "aldrig", "stop", "stands" },
            { "altid", "for altid", "permanent", "hver gang", "bestandigt", "vedvarende" } },
    { "nl", { "toestaan", "toelaten", "accepteren", "akkoord", "bevestigen", "goedkeuren", "correct", "ja", "oké", "ok", "natuurlijk", "prima" },
            { "annuleren", "annuleer", "weigeren", "weiger", "nee", "nooit", "stop", "halt" },
            { "altijd", "voor altijd", "permanent", "elke keer", "iedere keer", "voortaan" } },
    { "en", { "allow", "accept", "confirm", "proceed", "approve", "yes", "yeah", "yep", "okay", "ok", "sure" },
            { "cancel", "deny", "reject", "refuse", "no", "nope", "never", "stop", "don't" },
            { "always", "forever", "permanent", "permanently", "every time", "all the time" } },
    { "et", { "luba", "nõustun", "kinnita", "kiida heaks", "jah", "ok", "hästi", "muidugi", "loomulikult" },
            { "tühista", "keeldu", "lükka tagasi", "keela", "ei", "mitte kunagi", "stopp", "peata" },
            { "alati", "igavesti", "püsivalt", "iga kord", "pidevalt", "jäädavalt" } },
    { "fi", { "salli", "hyväksy", "vahvista", "myönnä", "kyllä", "joo", "ok", "hyvä", "tietenkin", "totta kai" },
            { "peruuta", "hylkää", "kieltäydy", "torju", "ei", "älä", "seis", "lopeta" },
            { "aina", "ikuisesti", "pysyvästi", "joka kerta", "jatkuvasti", "alati" } },
    { "fr", { "autoriser", "autorise", "accepter", "accepte", "affirmatif", "correct", "confirmer", "confirme", "oui", "bien sûr", "d'accord", "ok" },
            { "annuler", "annule", "refuser", "refuse", "non", "jamais", "arrêter", "stop" },
            { "toujours", "pour toujours", "permanent", "en permanence", "chaque fois", "à chaque fois" } },
    { "de", { "erlauben", "erlaube", "akzeptieren", "akzeptiere", "bestätigen", "bestätige", "korrekt", "ja", "natürlich", "ok", "einverstanden" },
            { "abbrechen", "breche ab", "ablehnen", "lehne ab", "nein", "niemals", "stopp", "halt" },
            { "immer", "für immer", "permanent", "dauerhaft", "jedes mal", "jedesmal" } },
    { "el", { "επιτρέψτε", "αποδέχομαι", "επιβεβαίωση", "εγκρίνω", "ναι", "εντάξει", "οκ", "σωστά", "βεβαίως", "φυσικά" },
            { "ακυρώστε", "απορρίψτε", "αρνηθείτε", "αρνούμαι", "όχι", "ποτέ", "στοπ", "σταματήστε" },
            { "πάντα", "για πάντα", "μόνιμα", "κάθε φορά", "διαρκώς", "συνέχεια" } },
    { "hu", { "engedélyez", "engedélyezd", "elfogadom", "jóváhagy", "igen", "ok", "rendben", "jó", "persze", "természetesen" },
            { "mégse", "mégsem", "elutasít", "megtagad", "nem", "soha", "stop", "állj" },
            { "mindig", "örökké", "állandóan", "minden alkalommal", "tartósan", "folyamatosan" } },
    { "it", { "consenti", "consentire", "accetto", "accettare", "conferma", "confermare", "corretto", "sì", "si", "certo", "ok", "va bene" },
            { "annulla", "annullare", "rifiuta", "rifiutare", "no", "mai", "ferma", "stop" },
            { "sempre", "per sempre", "permanente", "permanentemente", "ogni volta", "tutte le volte" } },
    { "lv", { "atļaut", "atļauj", "pieņemu", "apstiprini", "jā", "labi", "ok", "protams", "noteikti" },
            { "atcelt", "noraidīt", "atteikt", "noliegt", "nē", "nekad", "stop", "apturēt" },
            { "vienmēr", "uz visiem laikiem", "pastāvīgi", "katru reizi", "nemainīgi", "ilgtermiņā" } },
    { "lt", { "leisti", "leisk", "priimti", "patvirtink", "taip", "gerai", "ok", "žinoma", "be abejo" },
            { "atšaukti", "atmesti", "atsisakyti", "neigti", "ne", "niekada", "stop", "sustabdyti" },
            { "visada", "amžinai", "nuolat", "kiekvieną kartą", "pastoviai", "nuolatinai" } },
    { "mt", { "ippermetti", "aċċetta", "ikkonferma", "approva", "iva", "ok", "tajjeb", "mela", "ċertament" },
            { "ikkanċella", "irrifjuta", "iċħad", "tiċħad", "le", "qatt", "stop", "waqqaf" },
            { "dejjem", "għal dejjem", "permanenti", "kull darba", "b'mod permanenti", "kostantement" } },
    { "pl", { "zezwól", "zezwalaj", "akceptuję", "akceptować", "potwierdzam", "potwierdzić", "zgoda", "tak", "dobrze", "ok", "oczywiście", "jasne" },
            { "anuluj", "anulować", "odrzuć", "odrzucić", "nie", "nigdy", "stop", "zatrzymaj" },
            { "zawsze", "na zawsze", "permanentnie", "za każdym razem", "stale", "ciągle" } },
    { "pt", { "permitir", "permite", "aceito", "aceitar", "confirmo", "confirmar", "correto", "sim", "claro", "ok", "está bem" },
            { "cancelar", "cancela", "recusar", "recusa", "não", "nunca", "parar", "pare" },
            { "sempre", "para sempre", "permanente", "permanentemente", "todas as vezes", "cada vez" } },
    { "ro", { "permite", "acceptă", "confirmă", "aprobă", "da", "ok", "bine", "sigur", "desigur", "firește" },
            { "anulează", "refuză", "respinge", "neagă", "nu", "niciodată", "stop", "oprește" },
            { "mereu", "întotdeauna", "permanent", "de fiecare dată", "pentru totdeauna", "constant" } },
    { "ru", { "разрешить", "разрешаю", "принять", "принимаю", "подтвердить", "подтверждаю", "одобрить", "да", "ладно", "хорошо", "ок", "конечно", "давай" },
            { "отменить", "отмена", "отклонить", "отказать", "нет", "никогда", "стоп", "остановить" },
            { "всегда", "навсегда", "постоянно", "каждый раз", "всегда разрешать", "перманентно" } },
    { "sk", { "povoliť", "povoľ", "prijímam", "potvrdiť", "áno", "ok", "dobre", "iste", "samozrejme", "súhlasím" },
            { "zrušiť", "zamietnuť", "odmietnuť", "odmietni", "nie", "nikdy", "stop", "zastaviť" },
            { "vždy", "navždy", "permanentne", "zakaždým", "trvalo", "stále" } },
    { "sl", { "dovoli", "sprejmi", "potrdi", "odobri", "da", "ok", "v redu", "seveda", "gotovo" },
            { "prekliči", "zavrni", "zavrži", "odkloni", "ne", "nikoli", "stop", "ustavi" },
            { "vedno", "za vedno", "stalno", "vsakič", "trajno", "neprestano" } },
    { "es", { "permitir", "permite", "acepto", "aceptar", "adelante", "afirmativo", "correcto", "confirmo", "confirmar", "por supuesto", "desde luego", "hazlo", "ejecuta", "sí", "si", "claro", "vale", "dale", "venga" },
            { "cancelar", "cancela", "denegar", "deniega", "rechazar", "rechaza", "no", "nunca", "para", "detener" },
            { "siempre", "para siempre", "permanente", "permanentemente", "todas las veces", "cada vez" } },
    { "sv", { "tillåt", "acceptera", "bekräfta", "godkänn", "ja", "ok", "bra", "visst", "självklart", "absolut" },
            { "avbryt", "neka", "avslå", "avvisa", "nej", "aldrig", "stopp", "stoppa" },
            { "alltid", "för alltid", "permanent", "varje gång", "ständigt", "beständigt" } },
    { "uk", { "дозволити", "дозволь", "приймаю", "підтвердити", "так", "добре", "ок", "звичайно", "гаразд", "авжеж" },
            { "скасувати", "відхилити", "відмовити", "заперечити", "ні", "ніколи", "стоп", "зупинити" },
            { "завжди", "назавжди", "постійно", "кожного разу", "перманентно", "безперервно" } },
    { "ca", { "permetre", "permet", "accepto", "acceptar", "endavant", "afirmatiu", "correcte", "confirmo", "confirmar", "sí", "si", "clar", "vale", "d'acord" },
            { "cancel·lar", "cancel·la", "denegar", "denegat", "rebutjar", "rebutja", "no", "mai", "para", "atura" },
            { "sempre", "per sempre", "permanent", "permanentment", "totes les vegades", "cada vegada" } },
    { "ja", { "許可", "許可する", "はい", "いいよ", "いいです", "了解", "承認", "確認", "実行して", "オーケー", "大丈夫", "どうぞ", "お願い" },
            { "キャンセル", "取り消し", "拒否", "拒否する", "いいえ", "だめ", "やめて", "止めて", "ストップ", "中止" },
            { "常に", "常に許可", "いつも", "毎回", "永久に", "ずっと" } },
    { "ko", { "허용", "허락", "네", "예", "좋아", "좋아요", "승인", "확인", "실행해", "진행해", "오케이", "괜찮아", "알겠어" },
            { "취소", "거부", "거절", "거절해", "아니", "아니요", "안돼", "하지마", "멈춰", "중지", "스톱" },
            { "항상", "언제나", "매번", "영구적으로", "늘", "항상 허용" } },
    { "zh", { "允许", "许可", "是", "好的", "可以", "同意", "确认", "批准", "执行", "没问题", "行", "好", "对" },
            { "取消", "拒绝", "否", "不", "不要", "不行", "停止", "算了", "不可以" },
            { "总是", "总是允许", "始终", "每次都", "永远", "一直" } },
}};
// clang-format on

const AnswerWords& wordsFor(const QString& code)
{
    for (const AnswerWords& words : answerWords) {
        if (code == QLatin1String(words.code))
            return words;
    }
    // A code without a row gets the English words, so callers need no check of their own.
    for (const AnswerWords& words : answerWords) {
        if (qstrcmp(words.code, "en") == 0)
            return words;
    }
    // Reached only if the table has no "en" row; it keeps the returned reference valid in that
    // case too.
    return answerWords.front();
}

// Builds a new list on each call. The literals must be stored as UTF-8: other bytes would be
// decoded to replacement characters and the word would match nothing.
QStringList toList(std::initializer_list<const char*> words)
{
    QStringList list;
    list.reserve(qsizetype(words.size()));
    for (const char* word : words)
        list.append(QString::fromUtf8(word));
    return list;
}

// Goes by the Unicode category, so "¿", "¡" and "。" count as well as the ASCII marks, while
// symbols such as "$" or "+" do not and stay part of the word.
bool isPunctuation(QChar c)
{
    return c.isPunct();
}

// Lower case, blanks off both ends, then punctuation off both ends.
QString normalise(const QString& text)
{
    // Blanks have to go first, or they would hide the punctuation: " Yes! " becomes "yes!" and
    // then "yes". A blank between word and mark stays, so "yes !" becomes "yes " with its blank;
    // it no longer equals the entry "yes" but is still found through piecesOf.
    QString t = text.toLower().trimmed();
    qsizetype start = 0;
    qsizetype end = t.size();
    // The bound start < end stops the scan on text made of punctuation only: for "..." start
    // reaches 3, the second loop does nothing and the result is empty.
    while (start < end && isPunctuation(t.at(start)))
        ++start;
    while (end > start && isPunctuation(t.at(end - 1)))
        --end;
    return t.mid(start, end - start);
}

const QRegularExpression& blankRun()
{
    // Compiled once, at the first call, and shared by later ones; compiling the pattern anew for
    // each answer and language would be wasted work.
    static const QRegularExpression pattern(QStringLiteral("\\s+"));
    return pattern;
}

// The blank-separated words, each with punctuation taken off its ends, so "no," is the
// word "no" (a refusal followed by anything else is still a refusal).
QStringList piecesOf(const QString& normalised)
{
    // Only the ends of a piece are stripped, so "don't" keeps its apostrophe and can match its
    // entry. The text "no, not always" gives "no", "not" and "always".
    QStringList pieces;
    for (const QString& piece : normalised.split(blankRun(), Qt::SkipEmptyParts)) {
        qsizetype start = 0;
        qsizetype end = piece.size();
        while (start < end && isPunctuation(piece.at(start)))
            ++start;
        while (end > start && isPunctuation(piece.at(end - 1)))
            --end;
        // A piece of nothing but punctuation, such as the dash in "yes - always", is dropped.
        // Otherwise it would count as a word and spoil the one-word test in
        // detectPermissionResponse.
        if (end > start)
            pieces.append(piece.mid(start, end - start));
    }
    return pieces;
}

// One language's reading of the text: "always" wins over a yes ("yes always" allows for
// good) and a refusal over "always", so a sentence that refuses ("no, not always", "never")
// never grants anything, let alone for good. A refusal said together with a plain yes
// ("yes no", "yeah no") is no answer at all: either word may be the recogniser's guess at a
// breath or a noise, and refusing on a guess loses what the user granted. It is asked again.
PermissionAnswer readIn(const QString& text, const QString& code)
{
    const AnswerWords& words = wordsFor(code);
    if (VoiceLocalization::matchesWords(text, toList(words.negative))) {
        // Only the affirmative list counts as the contradicting yes. "ok, stop" is therefore no
        // answer, while "always, no" is a refusal, because "always" is not in that list.
        if (VoiceLocalization::matchesWords(text, toList(words.affirmative)))
            return {};
        // The three flags stand in the order yes, no, always, and exactly one of them is set in a
        // recognised answer.
        return { false, true, false };
    }
    // Reached only when no refusal was found. It has to precede the affirmative test, or "yes
    // always" would end as a single grant.
    if (VoiceLocalization::matchesWords(text, toList(words.always)))
        return { false, false, true };
    if (VoiceLocalization::matchesWords(text, toList(words.affirmative)))
        return { true, false, false };
    return {};
}

} // namespace

// The language is a code such as "en". An unknown one yields the English words, here and in the
// two accessors below, as all three go through wordsFor.
QStringList VoiceLocalization::affirmativeWords(const QString& language)
{
    return toList(wordsFor(language).affirmative);
}

QStringList VoiceLocalization::negativeWords(const QString& language)
{
    return toList(wordsFor(language).negative);
}

QStringList VoiceLocalization::alwaysWords(const QString& language)
{
    return toList(wordsFor(language).always);
}

// Gathers what the user may say into one list: the answer words of the language, then for each
// option its label and its spoken number. Duplicates are kept, so a label that is also an answer
// word appears twice. Without options only the answer words are returned.
QStringList VoiceLocalization::answerHints(const QString& language, const QStringList& optionLabels)
{
    QStringList hints = affirmativeWords(language) + negativeWords(language) + alwaysWords(language);
    // The recogniser's model is English: the numbers are said in English.
    static const char* const numbers[] = { "one", "two", "three", "four", "five" };
    // The labels "Red" and "Blue" add "Red", "option one", "one", "Blue", "option two", "two", in
    // that order.
    for (qsizetype index = 0; index < optionLabels.size(); ++index) {
        hints.append(optionLabels.at(index));
        // Numbers end at five. A sixth option is still hinted by its label alone, and the test
        // keeps the index inside the array.
        if (index < qsizetype(std::size(numbers))) {
            hints.append(QStringLiteral("option ") + QLatin1String(numbers[index]));
            hints.append(QLatin1String(numbers[index]));
        }
    }
    return hints;
}

// Tries each word in turn as the whole text, as a phrase inside it, or as one of its pieces, and
// stops at the first hit. Only the text is normalised, so the caller must pass words in lower
// case. An empty word list gives false.
bool VoiceLocalization::matchesWords(const QString& text, const QStringList& words)
{
    const QString t = normalise(text);
    // Silence, blanks or punctuation alone match nothing, so they can neither grant nor refuse.
    if (t.isEmpty())
        return false;
    const QStringList pieces = piecesOf(t);
    for (const QString& word : words) {
        if (t == word)
            return true;
        // A phrase cannot equal a piece, as pieces hold no blanks, so it is searched for in the
        // whole text: "every time" is found in "yes, every time please". Its blanks must agree one
        // for one with those of the text, which normalise does not collapse.
        if (word.contains(u' ')) {
            if (t.contains(word))
                return true;
            continue;
        }
        // Whole pieces only, so "no" is not found in "know" or "now". Text written without blanks
        // is a single piece, so a Chinese or Japanese word has to be the whole answer: "好的"
        // matches, "好的吧" does not.
        if (pieces.contains(word))
            return true;
    }
    return false;
}

// Looks at one list alone and knows nothing of refusals: "no, not always" is true here, while
// detectPermissionResponse reads it as a refusal. A decision to grant belongs there.
bool VoiceLocalization::isAlways(const QString& text, const QString& language)
{
    return matchesWords(text, alwaysWords(language));
}

// For "yes no" both this and isAffirmative are true, since neither looks at the other's list.
bool VoiceLocalization::isNegative(const QString& text, const QString& language)
{
    return matchesWords(text, negativeWords(language));
}

bool VoiceLocalization::isAffirmative(const QString& text, const QString& language)
{
    // "yes always" is therefore not a plain yes, and a caller testing for one does not mistake a
    // lasting grant for a single one.
    if (isAlways(text, language))
        return false;
    return matchesWords(text, affirmativeWords(language));
}

// Reads the answer in the given language first and in the others only when it is a single word.
// With English set, "va bene" has two pieces and stays unrecognised, although the Italian row
// lists it. An unrecognised or contradictory answer comes back as a default PermissionAnswer, and
// the caller must not take that for a refusal.
PermissionAnswer VoiceLocalization::detectPermissionResponse(const QString& text,
                                                             const std::optional<QString>& language)
{
    // Without a spoken language the answer is read as English, the default voice language.
    const QString primary = language.value_or(QStringLiteral("en"));
    const PermissionAnswer answer = readIn(text, primary);
    if (answer.isRecognised())
        return answer;

    // Words of other languages are tried only for a one-word answer: inside a sentence they
    // are too often ordinary words of the user's own language ("da", "to", "mai", "ne").
    if (piecesOf(normalise(text)).size() != 1)
        return {};
    // The first language that recognises the word decides, so the order of allVoiceLanguages
    // matters where lists overlap. With English set, "ja" is in no English list, but is a yes in
    // the Danish, Dutch, German and Swedish rows.
    for (VoiceLanguage other : allVoiceLanguages) {
        const QString code = toString(other);
        // This language was read above and gave nothing, so a second reading could not change the
        // result.
        if (code == primary)
            continue;
        const PermissionAnswer found = readIn(text, code);
        if (found.isRecognised())
            return found;
    }
    return {};
}

} // namespace zelvio
