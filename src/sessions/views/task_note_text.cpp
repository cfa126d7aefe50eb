#include "sessions/views/task_note_text.h"

#include <QRegularExpression>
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

QString notesDisplayHtml(const QString& notes)
{
    static const QRegularExpression linkPattern(QStringLiteral(R"((?:https?://|mailto:)[^\s<>"`]+)"),
                                                QRegularExpression::CaseInsensitiveOption);
    const QString text = notesForEditing(notes);
    QString html = QStringLiteral("<div style=\"white-space:pre-wrap\">");
    qsizetype position = 0;
    auto matches = linkPattern.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const QString link = trimLinkEnd(match.captured());
        const QUrl url(link, QUrl::StrictMode);
        if (!isOpenableNoteLink(url))
            continue;
        html += text.mid(position, match.capturedStart() - position).toHtmlEscaped();
        html += QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), link.toHtmlEscaped());
        position = match.capturedStart() + link.size();
    }
    html += text.mid(position).toHtmlEscaped();
    html += QStringLiteral("</div>");
    return html;
}

} // namespace zelvio
