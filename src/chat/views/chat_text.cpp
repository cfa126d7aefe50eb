/*
 * Prepares outside text for display, as plain strings, tooltips or laid-out documents. For a
 * document the text is first cut, then its control characters are made visible; after that it is
 * either set as plain text or escaped line by line, parsed as markdown without HTML and given its
 * link colour. The order matters, because the escaping adds backslashes that only the markdown
 * parser takes away again. The functions keep no state between calls.
 */
#include "chat/views/chat_text.h"

#include <QFont>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFragment>
#include <QTextOption>
#include <QUrl>

namespace zelvio {
namespace {

// Embeddings, overrides, isolates and direction marks: invisible themselves, they can make text
// appear in another order than it is stored.
bool isBidiControl(char16_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F
        || c == 0x061C;
}

// Characters that make a text worth reading as markdown; without any, plain text is faster
// and needs no escaping.
bool mayHoldInlineMarkdown(const QString& text)
{
    // One hit is enough, and a false alarm such as "a < b" only costs a parse. Block markers such
    // as # are absent because they are to be shown literally, which plain text does anyway.
    for (QChar c : text) {
        switch (c.unicode()) {
        case '*': case '_': case '`': case '[': case '<': case '&': case '\\': case '!':
            return true;
        default:
            break;
        }
    }
    return false;
}

bool isBlankOrMarkers(QStringView line, QChar marker)
{
    int count = 0;
    for (QChar c : line) {
        if (c == marker)
            ++count;
        else if (c != u' ' && c != u'\t')
            return false;
    }
    // One marker suffices: a lone "-" below a line of text would turn that line into a heading,
    // just as "- - -" would become a rule.
    return count >= 1;
}

// One line with its block-level meaning taken away, leading indentation kept as no-break
// spaces.
QString escapeLine(QStringView line)
{
    QString out;
    out.reserve(line.size() + 8);
    // Four ordinary leading spaces would start a code block; no-break spaces keep the look without
    // that meaning. A tab counts as four.
    qsizetype i = 0;
    for (; i < line.size() && (line[i] == u' ' || line[i] == u'\t'); ++i)
        out += line[i] == u'\t' ? QStringLiteral("\u00a0\u00a0\u00a0\u00a0") : QStringLiteral("\u00a0");
    const QStringView rest = line.mid(i);
    // A line with nothing on it still yields a no-break space, since an empty one would end the
    // paragraph.
    if (rest.isEmpty())
        return out.isEmpty() ? QStringLiteral("\u00a0") : out;

    const QChar first = rest[0];
    const auto followedBySpace = [&](qsizetype at) { return at >= rest.size() || rest[at] == u' ' || rest[at] == u'\t'; };
    bool escapeFirst = false;
    // Position of the delimiter after a list number. The backslash must go there, as one before a
    // digit would be shown: "12. x" becomes "12\. x".
    qsizetype escapeAt = -1;
    if (first == u'#' || first == u'>' || first == u'=' || first == u'|')
        escapeFirst = true;
    else if ((first == u'-' || first == u'+' || first == u'*') && followedBySpace(1))
        escapeFirst = true;
    else if ((first == u'-' || first == u'*' || first == u'_') && isBlankOrMarkers(rest, first))
        escapeFirst = true;
    else if ((first == u'`' || first == u'~') && rest.startsWith(QString(3, first)))
        escapeFirst = true;
    else if (first == u'[' && rest.indexOf(u"]:") > 0)
        escapeFirst = true;
    else if (first.isDigit()) {
        // Markdown allows at most nine digits in a list number, so stopping at ten covers each
        // number that could start a list.
        qsizetype digits = 0;
        while (digits < rest.size() && digits < 10 && rest[digits].isDigit())
            ++digits;
        if (digits < rest.size() && (rest[digits] == u'.' || rest[digits] == u')') && followedBySpace(digits + 1))
            escapeAt = digits;
    }

    for (qsizetype k = 0; k < rest.size(); ++k) {
        if ((k == 0 && escapeFirst) || k == escapeAt)
            out += u'\\';
        // "![" would be an image: make the bracket literal, which also keeps it from being a link.
        if (rest[k] == u'[' && k > 0 && rest[k - 1] == u'!')
            out += u'\\';
        out += rest[k];
    }
    return out;
}

void styleLinks(QTextDocument& document, const QColor& linkColor)
{
    QTextCursor cursor(&document);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || !fragment.charFormat().isAnchor())
                continue;
            // Only colour and underline are set; merging leaves the fragment's other formatting,
            // such as bold, as it was.
            QTextCharFormat format;
            format.setForeground(linkColor);
            format.setFontUnderline(true);
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.mergeCharFormat(format);
        }
    }
}

} // namespace

// Replaces one character by one, so length and positions stay the same. Control codes map to their
// visible pictures, U+0007 to U+2407 for instance; those without a picture become U+FFFD. Newline
// and tab pass.
QString displaySafeText(const QString& text)
{
    QString out;
    bool changed = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        QChar replacement;
        if ((c < 0x20 && c != u'\n' && c != u'\t'))
            replacement = QChar(char16_t(0x2400 + c));
        else if (c == 0x7f)
            replacement = QChar(char16_t(0x2421));
        else if ((c >= 0x80 && c < 0xa0) || isBidiControl(c) || c == 0x2028 || c == 0x2029)
            replacement = QChar(char16_t(0xfffd));
        else
            continue;
        // The copy is made at the first replacement, so text that needs none is returned without
        // one.
        if (!changed) {
            out = text;
            changed = true;
        }
        out[i] = replacement;
    }
    return changed ? out : text;
}

// The limit counts UTF-16 units and leaves out the ellipsis, so a cut text can be one longer than
// maxLength. A cut between the halves of a surrogate pair moves back by one: a limit of 3 on two
// letters and an emoji keeps just the letters. A limit of zero or less leaves only the ellipsis of
// a non-empty text.
QString cutText(const QString& text, qsizetype maxLength)
{
    if (text.size() <= maxLength)
        return text;
    qsizetype end = std::max<qsizetype>(0, maxLength);
    if (end > 0 && text[end - 1].isHighSurrogate())
        --end;
    return text.left(end) + QChar(0x2026);
}

// Offers a line break after every 24 characters without a space: a 50-character word gets
// zero-width spaces after 24 and 48. None is added at the end or before a space, where a line can
// break already. The result holds extra characters, so use it for display and not for comparing.
QString breakableText(const QString& text)
{
    constexpr int kRun = 24;
    QString out;
    out.reserve(text.size() + text.size() / kRun);
    int run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        out.append(c);
        if (c.isSpace()) {
            run = 0;
            continue;
        }
        if (c.isHighSurrogate() && i + 1 < text.size())
            continue; // counted with its low half
        if (++run >= kRun && i + 1 < text.size() && !text[i + 1].isSpace()) {
            out.append(QChar(0x200b));
            run = 0;
        }
    }
    return out;
}

QString plainToolTip(const QString& text)
{
    if (text.isEmpty())
        return {};
    // Escaping comes last, so the cut cannot fall inside an entity such as &amp; and the limit
    // counts characters as shown.
    const QString shown = cutText(displaySafeText(text), 2000).toHtmlEscaped();
    // The paragraph makes Qt read the tooltip as rich text, in which the escaped content stays
    // literal; pre-wrap keeps its line breaks and runs of spaces.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>").arg(shown);
}

QVariant InertTextDocument::loadResource(int, const QUrl&)
{
    // Answers each request with nothing; the base class could read local files that the text
    // names.
    return {};
}

// Keeps the lines of the text as lines of one paragraph while inline markup still works: "a" and
// "b" on two lines become "a", two spaces, a newline and "b".
QString inlineMarkdownSource(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8 + 16);
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QStringView line(lines[i]);
        if (line.endsWith(u'\r'))
            line.chop(1);
        out += escapeLine(line);
        // Two trailing spaces: a hard line break, whatever the line ends with.
        if (i + 1 < lines.size())
            out += QStringLiteral("  \n");
    }
    return out;
}

bool needsMarkdownOffThread(const QString& text)
{
    // Same cut and same replacement as in makeInlineMarkdownDocument(), so both judge the same
    // string. Cutting first also bounds the work on very long input.
    const QString safe = displaySafeText(cutText(text, kMaxBubbleTextLength));
    return safe.size() > kMaxMarkdownLength && mayHoldInlineMarkdown(safe);
}

std::unique_ptr<InertTextDocument> makeInlineMarkdownDocument(const QString& text, const QFont& font,
                                                              const QColor& linkColor, qsizetype markdownLimit)
{
    auto document = std::make_unique<InertTextDocument>();
    document->setDefaultFont(font);
    document->setDocumentMargin(0);
    // No undo history is needed for text that is only displayed, and styleLinks() would otherwise
    // add to it.
    document->setUndoRedoEnabled(false);
    QTextOption option = document->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document->setDefaultTextOption(option);

    const QString safe = displaySafeText(cutText(text, kMaxBubbleTextLength));
    // Too long for the limit, or without any inline marker: shown as it is. The escaping must be
    // skipped here, or its backslashes would appear in the text.
    if (safe.size() > markdownLimit || !mayHoldInlineMarkdown(safe)) {
        document->setPlainText(safe);
        return document;
    }
    document->setMarkdown(inlineMarkdownSource(safe), QTextDocument::MarkdownNoHTML);
    // Has to follow setMarkdown(), which creates the link fragments this looks for.
    styleLinks(*document, linkColor);
    return document;
}

} // namespace zelvio
