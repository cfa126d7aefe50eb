#include "sessions/views/task_note_text.h"

#include <QGuiApplication>
#include <QPalette>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

namespace zelvio {

QString notesForEditing(const QString& notes)
{
    QString converted = notes;
    converted.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    return converted;
}

bool isOpenableNoteLink(const QUrl& url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return false;
}

namespace {

// Sentence punctuation and a closing bracket that opened before the address are not part of it.
QString trimLinkEnd(QString link)
{
    static const QString trailing = QStringLiteral(".,;:!?'\"");
    while (!link.isEmpty()) {
        const QChar last = link.back();
        if (trailing.contains(last)) {
            link.chop(1);
            continue;
        }
        if (last == QLatin1Char(')') && link.count(QLatin1Char(')')) > link.count(QLatin1Char('('))) {
            link.chop(1);
            continue;
        }
        break;
    }
    return link;
}

} // namespace

namespace {

// A line that Markdown would read as the start of a block (heading, quote, list item, code
// fence, rule, heading underline) gets its marker escaped; leading blanks become no-break
// spaces, so they show and never make an indented code block.
QString inlineOnlyLine(const QString& line)
{
    qsizetype indent = 0;
    while (indent < line.size() && (line.at(indent) == u' ' || line.at(indent) == u'\t'))
        ++indent;
    QString rest = line.mid(indent);
    static const QRegularExpression blockStart(QStringLiteral(
        R"(^(?:#{1,6}(?:[ \t]|$)|>|[-+*](?:[ \t]|$)|```|~~~|(?:[-_*=][ \t]*){2,}$))"));
    static const QRegularExpression orderedItem(QStringLiteral(R"(^([0-9]{1,9})([.)])(?:[ \t]|$))"));
    if (blockStart.match(rest).hasMatch())
        rest.prepend(u'\\');
    else if (const QRegularExpressionMatch item = orderedItem.match(rest); item.hasMatch())
        rest.insert(item.capturedLength(1), u'\\');
    QString kept(indent, QChar(0x00A0));
    // A blank line keeps its place as an empty line instead of ending a paragraph.
    if (rest.isEmpty())
        return kept.isEmpty() ? QString(QChar(0x00A0)) : kept;
    return kept + rest;
}

QString inlineMarkdown(const QString& text)
{
    QStringList lines = text.split(u'\n');
    for (QString& line : lines)
        line = inlineOnlyLine(line);
    // Two trailing blanks make each line break a hard one.
    return lines.join(QStringLiteral("  \n"));
}

struct Span {
    int start;
    int length;
    QTextCharFormat format;
};

// Images become their address as text and anchors to anything but the web or mail become
// plain text, so the label can neither load a file nor offer a link that runs something.
void makeInert(QTextDocument& document)
{
    QList<Span> spans;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            const bool foreignLink = format.isAnchor() && !isOpenableNoteLink(QUrl(format.anchorHref(), QUrl::StrictMode));
            if (format.isImageFormat() || foreignLink)
                spans.append({ fragment.position(), fragment.length(), format });
        }
    }
    // From the end, so earlier positions stay valid.
    for (auto span = spans.crbegin(); span != spans.crend(); ++span) {
        QTextCursor cursor(&document);
        cursor.setPosition(span->start);
        cursor.setPosition(span->start + span->length, QTextCursor::KeepAnchor);
        if (span->format.isImageFormat()) {
            cursor.insertText(span->format.toImageFormat().name(), QTextCharFormat());
            continue;
        }
        QTextCharFormat plain = span->format;
        plain.setAnchor(false);
        plain.clearProperty(QTextFormat::AnchorHref);
        plain.setFontUnderline(false);
        plain.clearForeground();
        cursor.setCharFormat(plain);
    }
}

// Bare web and mail addresses in ordinary text (not code, not already a link) become links.
void linkBareAddresses(QTextDocument& document, const QColor& linkColor)
{
    static const QRegularExpression linkPattern(QStringLiteral(R"((?:https?://|mailto:)[^\s<>"`]+)"),
                                                QRegularExpression::CaseInsensitiveOption);
    struct Link {
        int start;
        int length;
        QString href;
    };
    QList<Link> links;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (format.isAnchor() || format.fontFixedPitch() || format.isImageFormat())
                continue;
            auto matches = linkPattern.globalMatch(fragment.text());
            while (matches.hasNext()) {
                const QRegularExpressionMatch match = matches.next();
                const QString link = trimLinkEnd(match.captured());
                const QUrl url(link, QUrl::StrictMode);
                if (!isOpenableNoteLink(url))
                    continue;
                links.append({ fragment.position() + int(match.capturedStart()), int(link.size()),
                               url.toString(QUrl::FullyEncoded) });
            }
        }
    }
    for (const Link& link : links) {
        QTextCursor cursor(&document);
        cursor.setPosition(link.start);
        cursor.setPosition(link.start + link.length, QTextCursor::KeepAnchor);
        QTextCharFormat format;
        format.setAnchor(true);
        format.setAnchorHref(link.href);
        format.setFontUnderline(true);
        format.setForeground(linkColor);
        cursor.mergeCharFormat(format);
    }
}

} // namespace

QString notesDisplayHtml(const QString& notes)
{
    QTextDocument document;
    document.setMarkdown(inlineMarkdown(notesForEditing(notes)), QTextDocument::MarkdownNoHTML);
    makeInert(document);
    linkBareAddresses(document, QGuiApplication::palette().color(QPalette::Link));
    // Lines only: no paragraph spacing the label's line limit would not count.
    QTextCursor cursor(&document);
    cursor.select(QTextCursor::Document);
    QTextBlockFormat lines;
    lines.setTopMargin(0);
    lines.setBottomMargin(0);
    cursor.mergeBlockFormat(lines);
    QString html = document.toHtml();
    // The label's own font and colour apply, not the document's defaults.
    static const QRegularExpression bodyStyle(QStringLiteral(R"(<body style="[^"]*">)"));
    html.replace(bodyStyle, QStringLiteral("<body style=\"white-space:pre-wrap\">"));
    return html;
}

} // namespace zelvio
