#pragma once

#include <QColor>
#include <QString>
#include <QTextDocument>
#include <memory>

class QFont;
class QUrl;

namespace zelvio {

// Text from agents, prompts and tool calls is untrusted: these helpers make it safe to draw
// and keep its size within what a row can lay out quickly.

// Control characters (other than tab and line feed) as their visible control pictures, and
// the bidirectional embedding, override and isolate controls as U+FFFD, so that no entry can
// reorder or hide the text around it.
QString displaySafeText(const QString& text);

// At most `maxLength` UTF-16 units, never splitting a surrogate pair, with "…" when cut.
QString cutText(const QString& text, qsizetype maxLength);

// `text` with a zero-width space after every 24 characters of a run without white space, so
// that a label wrapping at word boundaries can also break a long path or word; it looks the
// same. Surrogate pairs stay whole.
QString breakableText(const QString& text);

// The form of a tooltip that shows `text` verbatim: escaped rich text, cut to a readable size.
QString plainToolTip(const QString& text);

// A document that never loads a resource: no image, file or qrc content can be pulled in by
// the text it shows.
class InertTextDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int type, const QUrl& name) override;
};

// The markdown source that makes Qt's reader style inline syntax only (emphasis, code spans,
// links) while block syntax (headings, lists, quotes, fences, rules, indentation) stays as the
// literal characters and every line break stays where it was typed. Image syntax becomes text.
QString inlineMarkdownSource(const QString& text);

// The longest prompt or reply laid out as markdown at once, on the thread that asks; a longer
// one is shown as plain text until its markdown is laid out on a worker.
inline constexpr qsizetype kMaxMarkdownLength = 20000;
// The longest prompt or reply drawn at all; the rest is cut with "…".
inline constexpr qsizetype kMaxBubbleTextLength = 50000;

// A prompt or reply laid out for drawing: safe text, inline markdown when it reads as such,
// raw text otherwise; links drawn in `linkColor` and underlined.
// Texts longer than `markdownLimit` are laid out as plain text. Callable on any thread.
std::unique_ptr<InertTextDocument> makeInlineMarkdownDocument(const QString& text, const QFont& font,
                                                              const QColor& linkColor,
                                                              qsizetype markdownLimit = kMaxMarkdownLength);
// Whether `text` is too long for markdown at once and would read as markdown.
bool needsMarkdownOffThread(const QString& text);

} // namespace zelvio
