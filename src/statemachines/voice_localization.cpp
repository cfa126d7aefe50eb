/*
 * Builds the sentences that the voice conversation speaks, in 29 languages, from one table of
 * texts. textsFor() picks the row for a language code, with English for an unknown one, and the
 * methods then decode its text and fill in a marker or join pieces. permissionRequest() chooses
 * between a tool's own sentence and the general one and fits an optional detail in before the
 * final stop. permissionMessage() and permissionNotUnderstood() both end with the answer options
 * from permissionOptions(). The tables are constant and no call leaves state behind, so the calls
 * need no order.
 */
#include "statemachines/voice_localization.h"

#include <array>

namespace zelvio {

namespace {

// Tool keys with a sentence of their own, in the order of LanguageTexts::tools.
constexpr std::array<const char*, 9> toolKeys { "read", "write", "edit", "bash", "glob",
                                                "grep", "webfetch", "websearch", "task" };
// The values 0 to 8 index toolKeys as well as both tool arrays of a row, so a new tool has to take
// the same position in all of them. Being unscoped, the enumerators compare directly with the loop
// index.
enum ToolIndex { Read, Write, Edit, Bash, Glob, Grep, WebFetch, WebSearch, Task };

// The spoken texts of one language. A null entry has no text of its own: a tool without a
// sentence takes the other-tool sentence, a missing compacting notice the English one, and
// a missing detail form is derived (see sentenceWithDetail).
struct LanguageTexts {
    // Rows are found by this code and not by their position, so the row order doesn't affect the
    // lookup.
    const char* code;
    // Many rows list only the first four sentences; the remaining five entries are then null, and
    // those tools use otherTool.
    std::array<const char*, 9> tools;
    // Needed where the detail can't simply follow the plain sentence, as in Dutch, where it stands
    // before the verb. An entry here is used only if the same tool also has a plain sentence in
    // tools.
    std::array<const char*, 9> toolsWithDetail;   // "{detail}" marks the detail
    // Between the no-detail read/write/edit sentence (without its stop) and the detail.
    const char* objectJoiner;
    // Must not be null, since it is the last resort for any tool name. The marker may stand at the
    // start, as in Japanese, or near the end, as in English.
    const char* otherTool;   // "{tool}" marks the tool name
    const char* speakNow;
    // The only text outside the tool arrays that may be null.
    const char* compacting;
    // Carries its own trailing space where the language wants one, because the options are
    // appended directly. The Japanese and Chinese texts have none.
    const char* notUnderstood;
    // Used when a permanent permission isn't on offer, so it must not mention the "always" answer;
    // optionsLong does.
    const char* optionsShort;
    const char* optionsLong;
    const char* testResponse;   // "{text}" marks the transcription
};

// Nine null entries, for languages in which each detail form is derived from the plain sentence.
constexpr std::array<const char*, 9> noTexts {};

// clang-format off
const std::array<LanguageTexts, 29> languages {{
    { "bg",
      { "Нуждая се от разрешение за четене.", "Нуждая се от разрешение за запис.", "Нуждая се от разрешение за редактиране.", "Нуждая се от разрешение за изпълнение." },
      noTexts, " на ", "Нуждая се от разрешение за {tool}.",
      "Говорете сега", nullptr, "Не разбрах. ", "Кажете: разреши или откажи.", "Кажете: разреши, откажи, или винаги.", "Казахте: {text}" },
    { "hr",
      { "Trebam dopuštenje za čitanje.", "Trebam dopuštenje za pisanje.", "Trebam dopuštenje za uređivanje.", "Trebam dopuštenje za pokretanje." },
      noTexts, " ", "Trebam dopuštenje za {tool}.",
      "Govorite sada", nullptr, "Nisam razumio. ", "Recite: dopusti ili otkaži.", "Recite: dopusti, otkaži, ili uvijek.", "Rekli ste: {text}" },
    { "cs",
      { "Potřebuji povolení ke čtení.", "Potřebuji povolení k zápisu.", "Potřebuji povolení k úpravě.", "Potřebuji povolení ke spuštění." },
      noTexts, " ", "Potřebuji povolení pro {tool}.",
      "Mluvte nyní", nullptr, "Nerozuměl jsem. ", "Řekněte: povolit nebo zrušit.", "Řekněte: povolit, zrušit, nebo vždy.", "Řekl jste: {text}" },
    { "da",
      { "Jeg har brug for tilladelse til at læse.", "Jeg har brug for tilladelse til at skrive.", "Jeg har brug for tilladelse til at redigere.", "Jeg har brug for tilladelse til at køre." },
      noTexts, " ", "Jeg har brug for tilladelse til {tool}.",
      "Tal nu", nullptr, "Jeg forstod ikke. ", "Sig: tillad eller annuller.", "Sig: tillad, annuller, eller altid.", "Du sagde: {text}" },
    { "nl",
      { "Ik heb toestemming nodig om te lezen.", "Ik heb toestemming nodig om te schrijven.", "Ik heb toestemming nodig om te bewerken.", "Ik heb toestemming nodig om uit te voeren." },
      { "Ik heb toestemming nodig om {detail} te lezen.", "Ik heb toestemming nodig om {detail} te schrijven.", "Ik heb toestemming nodig om {detail} te bewerken." },
      " ", "Ik heb toestemming nodig voor {tool}.",
      "Spreek nu", "Sessie wordt gecomprimeerd.", "Ik heb het niet begrepen. ", "Zeg: toestaan of annuleren.", "Zeg: toestaan, annuleren, of altijd.", "Je zei: {text}" },
    { "en",
      { "I need permission to read.", "I need permission to write.", "I need permission to edit.", "I need permission to run.",
        "I need permission to search files.", "I need permission to search content.", "I need permission to access a website.",
        "I need permission to search the web.", "I need permission to run a task." },
      { nullptr, nullptr, nullptr, nullptr, "I need permission to search files with {detail}.", nullptr,
        "I need permission to access {detail}." },
      " ", "I need permission for {tool}.",
      "Speak now", "Compacting session.", "I didn't understand. ", "Say: allow or cancel.", "Say: allow, cancel, or always.", "You said: {text}" },
    { "et",
      { "Vajan luba lugemiseks.", "Vajan luba kirjutamiseks.", "Vajan luba redigeerimiseks.", "Vajan luba käivitamiseks." },
      noTexts, ": ", "Vajan luba: {tool}.",
      "Rääkige nüüd", nullptr, "Ma ei saanud aru. ", "Öelge: luba või tühista.", "Öelge: luba, tühista, või alati.", "Sa ütlesid: {text}" },
    { "fi",
      { "Tarvitsen luvan lukea.", "Tarvitsen luvan kirjoittaa.", "Tarvitsen luvan muokata.", "Tarvitsen luvan suorittaa." },
      noTexts, " ", "Tarvitsen luvan: {tool}.",
      "Puhu nyt", nullptr, "En ymmärtänyt. ", "Sano: salli tai peruuta.", "Sano: salli, peruuta, tai aina.", "Sanoit: {text}" },
    { "fr",
      { "J'ai besoin de permission pour lire.", "J'ai besoin de permission pour écrire.", "J'ai besoin de permission pour modifier.", "J'ai besoin de permission pour exécuter." },
      noTexts, " ", "J'ai besoin de permission pour {tool}.",
      "Parlez maintenant", "Compactage de la session.", "Je n'ai pas compris. ", "Dis: autoriser ou annuler.", "Dis: autoriser, annuler, ou toujours.", "Vous avez dit: {text}" },
    { "de",
      { "Ich brauche Erlaubnis zum Lesen.", "Ich brauche Erlaubnis zum Schreiben.", "Ich brauche Erlaubnis zum Bearbeiten.", "Ich brauche Erlaubnis zum Ausführen." },
      noTexts, " von ", "Ich brauche Erlaubnis für {tool}.",
      "Sprechen Sie jetzt", "Sitzung wird komprimiert.", "Ich habe nicht verstanden. ", "Sage: erlauben oder abbrechen.", "Sage: erlauben, abbrechen, oder immer.", "Du hast gesagt: {text}" },
    { "el",
      { "Χρειάζομαι άδεια για ανάγνωση.", "Χρειάζομαι άδεια για εγγραφή.", "Χρειάζομαι άδεια για επεξεργασία.", "Χρειάζομαι άδεια για εκτέλεση." },
      noTexts, " ", "Χρειάζομαι άδεια για {tool}.",
      "Μιλήστε τώρα", nullptr, "Δεν κατάλαβα. ", "Πείτε: επιτρέψτε ή ακυρώστε.", "Πείτε: επιτρέψτε, ακυρώστε, ή πάντα.", "Είπατε: {text}" },
    { "hu",
      { "Engedélyre van szükségem az olvasáshoz.", "Engedélyre van szükségem az íráshoz.", "Engedélyre van szükségem a szerkesztéshez.", "Engedélyre van szükségem a futtatáshoz." },
      noTexts, ": ", "Engedélyre van szükségem: {tool}.",
      "Beszéljen most", nullptr, "Nem értettem. ", "Mondja: engedélyez vagy mégse.", "Mondja: engedélyez, mégse, vagy mindig.", "Azt mondtad: {text}" },
    { "it",
      { "Ho bisogno del permesso per leggere.", "Ho bisogno del permesso per scrivere.", "Ho bisogno del permesso per modificare.", "Ho bisogno del permesso per eseguire." },
      noTexts, " ", "Ho bisogno del permesso per {tool}.",
      "Parla adesso", "Compattamento sessione.", "Non ho capito. ", "Di: consenti o annulla.", "Di: consenti, annulla, o sempre.", "Hai detto: {text}" },
    { "lv",
      { "Man vajadzīga atļauja lasīt.", "Man vajadzīga atļauja rakstīt.", "Man vajadzīga atļauja rediģēt.", "Man vajadzīga atļauja izpildīt." },
      noTexts, " ", "Man vajadzīga atļauja: {tool}.",
      "Runājiet tagad", nullptr, "Es nesapratu. ", "Sakiet: atļaut vai atcelt.", "Sakiet: atļaut, atcelt, vai vienmēr.", "Jūs teicāt: {text}" },
    { "lt",
      { "Man reikia leidimo skaityti.", "Man reikia leidimo rašyti.", "Man reikia leidimo redaguoti.", "Man reikia leidimo vykdyti." },
      noTexts, " ", "Man reikia leidimo: {tool}.",
      "Kalbėkite dabar", nullptr, "Nesupratau. ", "Sakykite: leisti arba atšaukti.", "Sakykite: leisti, atšaukti, arba visada.", "Jūs pasakėte: {text}" },
    { "mt",
      { "Għandi bżonn permess biex naqra.", "Għandi bżonn permess biex nikteb.", "Għandi bżonn permess biex neditja.", "Għandi bżonn permess biex nesegwi." },
      noTexts, " ", "Għandi bżonn permess għal {tool}.",
      "Tkellem issa", nullptr, "Ma fhimtx. ", "Għid: ippermetti jew ikkanċella.", "Għid: ippermetti, ikkanċella, jew dejjem.", "Għedt: {text}" },
    { "pl",
      { "Potrzebuję pozwolenia na odczyt.", "Potrzebuję pozwolenia na zapis.", "Potrzebuję pozwolenia na edycję.", "Potrzebuję pozwolenia na wykonanie." },
      noTexts, " ", "Potrzebuję pozwolenia na {tool}.",
      "Mów teraz", "Kompresja sesji.", "Nie zrozumiałem. ", "Powiedz: zezwól lub anuluj.", "Powiedz: zezwól, anuluj, lub zawsze.", "Powiedziałeś: {text}" },
    { "pt",
      { "Preciso de permissão para ler.", "Preciso de permissão para escrever.", "Preciso de permissão para editar.", "Preciso de permissão para executar." },
      noTexts, " ", "Preciso de permissão para {tool}.",
      "Fale agora", "Compactando sessão.", "Não entendi. ", "Diga: permitir ou cancelar.", "Diga: permitir, cancelar, ou sempre.", "Você disse: {text}" },
    { "ro",
      { "Am nevoie de permisiune pentru a citi.", "Am nevoie de permisiune pentru a scrie.", "Am nevoie de permisiune pentru a edita.", "Am nevoie de permisiune pentru a executa." },
      noTexts, " ", "Am nevoie de permisiune pentru {tool}.",
      "Vorbește acum", nullptr, "Nu am înțeles. ", "Spune: permite sau anulează.", "Spune: permite, anulează, sau mereu.", "Ai spus: {text}" },
    { "ru",
      { "Мне нужно разрешение на чтение.", "Мне нужно разрешение на запись.", "Мне нужно разрешение на редактирование.", "Мне нужно разрешение на выполнение." },
      noTexts, " ", "Мне нужно разрешение на {tool}.",
      "Говорите сейчас", "Сжатие сессии.", "Не понял. ", "Скажите: разрешить или отменить.", "Скажите: разрешить, отменить или всегда.", "Вы сказали: {text}" },
    { "sk",
      { "Potrebujem povolenie na čítanie.", "Potrebujem povolenie na zápis.", "Potrebujem povolenie na úpravu.", "Potrebujem povolenie na spustenie." },
      noTexts, " ", "Potrebujem povolenie na {tool}.",
      "Hovorte teraz", nullptr, "Nerozumel som. ", "Povedzte: povoliť alebo zrušiť.", "Povedzte: povoliť, zrušiť, alebo vždy.", "Povedali ste: {text}" },
    { "sl",
      { "Potrebujem dovoljenje za branje.", "Potrebujem dovoljenje za pisanje.", "Potrebujem dovoljenje za urejanje.", "Potrebujem dovoljenje za zagon." },
      noTexts, " ", "Potrebujem dovoljenje za {tool}.",
      "Govorite zdaj", nullptr, "Nisem razumel. ", "Recite: dovoli ali prekliči.", "Recite: dovoli, prekliči, ali vedno.", "Rekli ste: {text}" },
    { "es",
      { "Necesito permiso para leer.", "Necesito permiso para escribir.", "Necesito permiso para editar.", "Necesito permiso para ejecutar.",
        "Necesito permiso para buscar archivos.", "Necesito permiso para buscar en contenido.", "Necesito permiso para acceder a una web.",
        "Necesito permiso para buscar en internet.", "Necesito permiso para ejecutar una tarea." },
      { nullptr, nullptr, nullptr, nullptr, "Necesito permiso para buscar archivos con {detail}.", nullptr,
        "Necesito permiso para acceder a {detail}." },
      " ", "Necesito permiso para {tool}.",
      "Habla ahora", "Compactando sesión.", "No entendí. ", "Di: permitir o cancelar.", "Di: permitir, cancelar, o siempre.", "Has dicho: {text}" },
    { "sv",
      { "Jag behöver tillstånd att läsa.", "Jag behöver tillstånd att skriva.", "Jag behöver tillstånd att redigera.", "Jag behöver tillstånd att köra." },
      noTexts, " ", "Jag behöver tillstånd för {tool}.",
      "Tala nu", nullptr, "Jag förstod inte. ", "Säg: tillåt eller avbryt.", "Säg: tillåt, avbryt, eller alltid.", "Du sa: {text}" },
    { "uk",
      { "Мені потрібен дозвіл на читання.", "Мені потрібен дозвіл на запис.", "Мені потрібен дозвіл на редагування.", "Мені потрібен дозвіл на виконання." },
      noTexts, " ", "Мені потрібен дозвіл на {tool}.",
      "Говоріть зараз", nullptr, "Не зрозумів. ", "Скажіть: дозволити або скасувати.", "Скажіть: дозволити, скасувати, або завжди.", "Ви сказали: {text}" },
    { "ca",
      { "Necessito permís per llegir.", "Necessito permís per escriure.", "Necessito permís per editar.", "Necessito permís per executar." },
      noTexts, " ", "Necessito permís per {tool}.",
      "Parla ara", "Compactant sessió.", "No he entès. ", "Digues: permetre o cancel·lar.", "Digues: permetre, cancel·lar, o sempre.", "Has dit: {text}" },
    { "ja",
      { "ファイルを読む許可が必要です。", "ファイルに書き込む許可が必要です。", "ファイルを編集する許可が必要です。", "コマンドを実行する許可が必要です。",
        "ファイルを検索する許可が必要です。", "内容を検索する許可が必要です。", "ウェブサイトにアクセスする許可が必要です。",
        "ウェブ検索する許可が必要です。", "タスクを実行する許可が必要です。" },
      { "{detail}を読む許可が必要です。", "{detail}に書き込む許可が必要です。", "{detail}を編集する許可が必要です。",
        "{detail}を実行する許可が必要です。", nullptr, nullptr, "{detail}にアクセスする許可が必要です。" },
      " ", "{tool}の許可が必要です。",
      "今話してください", "セッションを圧縮中です。", "聞き取れませんでした。", "許可またはキャンセルと言ってください。", "許可、キャンセル、または常に許可と言ってください。", "{text}と言いましたね" },
    { "ko",
      { "파일 읽기 권한이 필요합니다.", "파일 쓰기 권한이 필요합니다.", "파일 편집 권한이 필요합니다.", "명령 실행 권한이 필요합니다.",
        "파일 검색 권한이 필요합니다.", "내용 검색 권한이 필요합니다.", "웹사이트 접근 권한이 필요합니다.",
        "웹 검색 권한이 필요합니다.", "작업 실행 권한이 필요합니다." },
      { "{detail} 읽기 권한이 필요합니다.", "{detail} 쓰기 권한이 필요합니다.", "{detail} 편집 권한이 필요합니다.",
        "{detail} 실행 권한이 필요합니다.", nullptr, nullptr, "{detail} 접근 권한이 필요합니다." },
      " ", "{tool} 권한이 필요합니다.",
      "지금 말씀해 주세요", "세션을 압축하고 있습니다.", "이해하지 못했습니다. ", "허용 또는 취소라고 말씀해 주세요.", "허용, 취소, 또는 항상이라고 말씀해 주세요.", "{text}라고 하셨네요" },
    { "zh",
      { "我需要读取文件的权限。", "我需要写入文件的权限。", "我需要编辑文件的权限。", "我需要执行命令的权限。",
        "我需要搜索文件的权限。", "我需要搜索内容的权限。", "我需要访问网站的权限。", "我需要网络搜索的权限。", "我需要执行任务的权限。" },
      { "我需要读取{detail}的权限。", "我需要写入{detail}的权限。", "我需要编辑{detail}的权限。", "我需要执行{detail}的权限。",
        nullptr, nullptr, "我需要访问{detail}的权限。" },
      " ", "我需要{tool}的权限。",
      "请现在说话", "正在压缩会话。", "没有听清。", "请说：允许或取消。", "请说：允许、取消或总是允许。", "你说的是：{text}" },
}};
// clang-format on

const LanguageTexts& textsFor(const QString& code)
{
    // The match is exact and case-sensitive: "de" finds German, while "de-DE" and "DE" find
    // nothing here and end up with English. The returned reference points into the constant table,
    // so it stays valid after the call.
    for (const LanguageTexts& texts : languages) {
        if (code == QLatin1String(texts.code))
            return texts;
    }
    // The English row is searched by its code too, so the fallback doesn't depend on where that
    // row stands.
    for (const LanguageTexts& texts : languages) {
        if (qstrcmp(texts.code, "en") == 0)
            return texts;
    }
    // Reached only if the table has no "en" row; it keeps the function returning a valid
    // reference.
    return languages.front();
}

QString utf8(const char* text)
{
    // The table's literals hold many scripts, so they are decoded as UTF-8. A null pointer gives a
    // null string, not a crash.
    return QString::fromUtf8(text);
}

// The sentence without its final stop, and that stop.
std::pair<QString, QString> splitStop(const QString& sentence)
{
    // Two stops are known: the ASCII full stop and U+3002, the ideographic one that ends the
    // Japanese and Chinese sentences. Just one character is removed.
    if (sentence.endsWith(u'.') || sentence.endsWith(QChar(0x3002)))
        return { sentence.chopped(1), sentence.right(1) };
    // Without a known stop the whole sentence is the body, and an insertion then lands at the very
    // end.
    return { sentence, QString() };
}

QString insertBeforeStop(const QString& sentence, const QString& insertion)
{
    const auto [body, stop] = splitStop(sentence);
    // The stop goes back in its original form, so a Chinese sentence keeps its ideographic one.
    return body + insertion + stop;
}

// Tries the most specific wording first: a fixed sentence for Task, then the language's own detail
// form, then one derived from the plain sentence. The caller must have checked that the tool has a
// plain sentence in this row, and that the detail isn't empty.
QString sentenceWithDetail(const LanguageTexts& texts, int tool, const QString& detail)
{
    // A task's detail is dropped and never spoken, in whatever language.
    if (tool == Task)
        return utf8(texts.tools[Task]);
    if (const char* form = texts.toolsWithDetail[tool])
        return utf8(form).replace(QStringLiteral("{detail}"), detail);
    const QString plain = utf8(texts.tools[tool]);
    if (tool == Read || tool == Write || tool == Edit)
        return insertBeforeStop(plain, utf8(texts.objectJoiner) + detail);
    return insertBeforeStop(plain, QStringLiteral(": ") + detail);
}

} // namespace

// Looks for a sentence of the tool's own and falls back to the general one when the tool is
// unknown or the language has no sentence for it.
QString VoiceLocalization::permissionRequest(const QString& tool, const std::optional<QString>& detail,
                                             const QString& language)
{
    const LanguageTexts& texts = textsFor(language);
    // Lower case is used for the lookup only, so "WebFetch" and "webfetch" find the same sentence.
    const QString key = tool.toLower();
    // An empty detail counts as none; otherwise the sentence would end in a dangling joiner or
    // colon.
    const bool hasDetail = detail && !detail->isEmpty();
    for (int index = 0; index < int(toolKeys.size()); ++index) {
        // A known tool without a sentence in this language is skipped as well. No other key can
        // match it, so the loop runs out and the general sentence below is used.
        if (key != QLatin1String(toolKeys[index]) || !texts.tools[index])
            continue;
        return hasDetail ? sentenceWithDetail(texts, index, *detail) : utf8(texts.tools[index]);
    }
    // The name is spoken as the caller wrote it, not in lower case: German "Glob" gives "Ich
    // brauche Erlaubnis für Glob."
    const QString other = utf8(texts.otherTool).replace(QStringLiteral("{tool}"), tool);
    // The detail goes in after the tool name has been filled in, so a "{tool}" inside it isn't
    // replaced. German Glob with "*.cpp" becomes "Ich brauche Erlaubnis für Glob: *.cpp."
    return hasDetail ? insertBeforeStop(other, QStringLiteral(": ") + *detail) : other;
}

QString VoiceLocalization::permissionOptions(const QString& language, bool allowAlways)
{
    const LanguageTexts& texts = textsFor(language);
    // The flag selects a complete sentence instead of appending a word, because the word order and
    // the conjunction differ between languages.
    return utf8(allowAlways ? texts.optionsLong : texts.optionsShort);
}

QString VoiceLocalization::permissionMessage(const QString& tool, const std::optional<QString>& detail,
                                             const QString& language, bool allowAlways)
{
    return permissionRequest(tool, detail, language) + u' ' + permissionOptions(language, allowAlways);
}

QString VoiceLocalization::permissionNotUnderstood(const QString& language, bool allowAlways)
{
    return utf8(textsFor(language).notUnderstood) + permissionOptions(language, allowAlways);
}

QString VoiceLocalization::compactingSession(const QString& language)
{
    const LanguageTexts& texts = textsFor(language);
    // A language without this notice speaks the English one: "bg" gives "Compacting session." The
    // English row must therefore always have it.
    return utf8(texts.compacting ? texts.compacting : textsFor(QStringLiteral("en")).compacting);
}

// An unknown code gives the English "Speak now".
QString VoiceLocalization::speakNow(const QString& language)
{
    return utf8(textsFor(language).speakNow);
}

QString VoiceLocalization::voiceTestResponse(const QString& text, const QString& language)
{
    // Splits the frame around its marker instead of appending the text, since Japanese and Korean
    // put the transcription first and go on after it.
    const QString frame = utf8(textsFor(language).testResponse);
    // Each row must contain the marker, because the position found here is used without a check.
    const qsizetype at = frame.indexOf(QStringLiteral("{text}"));
    // The 6 is the length of "{text}". In English the marker starts at 10, so "hello" gives "You
    // said: " plus "hello" plus the empty rest from 16. The transcription itself isn't searched
    // for markers.
    return frame.left(at) + text + frame.mid(at + 6);
}

} // namespace zelvio
