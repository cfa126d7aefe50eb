/*
 * Builds a scrolling help page out of labels and lets callers read its headings and key caps back.
 * buildPage() creates the whole content widget with colours taken from the current palette and
 * fixed in style sheets and tinted pixmaps, so a palette change is answered with a new page
 * instead of recolouring the old one. addSection() hands back the layout that a section's rows go
 * into. The object names and the dynamic property set while building are what sectionTitles() and
 * shortcutKeys() search for, so both sides have to change together.
 */
#include "ui/sheets/tips_view.h"

#include "l10n/l10n.h"
#include "ui/sheets/app_shortcuts.h"
#include "ui_base/theme.h"
#include "ui_base/tinted_symbol.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace zelvio {

using namespace ui_base;

namespace {

// Writes the colour in the form a style sheet reads, with alpha as a fraction from 0 to 1: opaque
// black gives "rgba(0,0,0,1)".
QString rgba(const QColor& color)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alphaF());
}

// The style sheet set here names only the colour, so a caller can still change the font
// afterwards, as addSection() does to make a heading bold.
QLabel* textLabel(const QString& text, const QString& style, const QColor& color, QWidget* parent, bool italic = false)
{
    auto* label = new QLabel(text, parent);
    // The text is shown character for character: a "<" in a translation is not taken as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(qRound(Theme::textStyleSize(style)));
    font.setItalic(italic);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(color)));
    return label;
}

// `symbol` names one of the sheets' bundled icons ("keyboard").
QLabel* symbolLabel(const QString& symbol, const QColor& color, int size, QWidget* parent)
{
    auto* label = new QLabel(parent);
    const QString file = QStringLiteral(":/sheets/icons/") + symbol + QStringLiteral(".svg");
    // The colour is baked into the pixmap, so the label keeps it until the page is built again.
    label->setPixmap(tintedSymbol(file, color, size).pixmap(size, size));
    label->setFixedSize(size, size);
    return label;
}

// A titled group: the symbol and the heading, then the rows indented by 4.
QVBoxLayout* addSection(QVBoxLayout* page, QWidget* parent, const QString& title, const QString& symbol)
{
    auto* section = new QVBoxLayout;
    section->setSpacing(10);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(6);
    const QColor primary = Theme::primary(parent->palette());
    heading->addWidget(symbolLabel(symbol, primary, 14, parent));
    QLabel* label = textLabel(title, QStringLiteral("headline"), primary, parent);
    // sectionTitles() finds the headings by this name; a heading without it would be left out of
    // its result.
    label->setObjectName(QStringLiteral("tipsSectionTitle"));
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    heading->addWidget(label, 1);
    section->addLayout(heading);
    auto* rows = new QVBoxLayout;
    rows->setSpacing(6);
    rows->setContentsMargins(4, 0, 0, 0);
    section->addLayout(rows);
    page->addLayout(section);
    // The caller fills this inner layout, so the rows get the indent and the heading does not.
    return rows;
}

} // namespace

TipsView::TipsView(QWidget* parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("tipsView"));
    // The page follows the viewport's width, so long texts wrap instead of needing the horizontal
    // scroll bar that is switched off below.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // setWidget() needs a page whose layout is already in place, which is why buildPage() returns
    // it fully filled.
    setWidget(buildPage());
}

// The widget() test skips a palette change that comes before the constructor has set a page; the
// first page reads the palette when it is built.
void TipsView::changeEvent(QEvent* event)
{
    QScrollArea::changeEvent(event);
    // The old page goes with setWidget.
    if (event->type() == QEvent::PaletteChange && widget())
        setWidget(buildPage());
}

QWidget* TipsView::buildPage()
{
    auto* content = new QWidget(this);
    content->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    auto* page = new QVBoxLayout(content);
    page->setContentsMargins(24, 24, 24, 24);
    page->setSpacing(24);
    const QPalette pal = palette();
    const QColor secondary = Theme::secondary(pal);
    const QColor tertiary = Theme::tertiary(pal);

    QVBoxLayout* keyboard = addSection(page, content, L10n::lookup(QStringLiteral("tips_keyboard_section")), QStringLiteral("keyboard"));
    // The first three rows take their caps from the shortcut definitions, while Esc is spelled out
    // here. The second member is a lookup key, translated when its row is built.
    const QList<QPair<QStringList, QString>> rows {
        { shortcuts::keyCaps(shortcuts::nextSession()), QStringLiteral("tips_kb_next_session") },
        { shortcuts::keyCaps(shortcuts::previousSession()), QStringLiteral("tips_kb_prev_session") },
        { shortcuts::keyCaps(shortcuts::closeSession()), QStringLiteral("tips_kb_close_session") },
        { { QStringLiteral("Esc") }, QStringLiteral("tips_kb_skip_tts") },
    };
    for (const auto& [keys, description] : rows) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* caps = new QWidget(content);
        caps->setObjectName(QStringLiteral("shortcutKeys"));
        // Keeps the caps as data, so shortcutKeys() does not have to collect them from the labels.
        caps->setProperty("keys", keys);
        caps->setMinimumWidth(100);
        auto* capsRow = new QHBoxLayout(caps);
        capsRow->setContentsMargins(0, 0, 0, 0);
        capsRow->setSpacing(2);
        // The stretch pushes the caps to the right edge of a column at least 100 wide, so the
        // descriptions line up as long as the caps fit in it.
        capsRow->addStretch(1);
        for (const QString& key : keys) {
            auto* cap = new QLabel(key, caps);
            cap->setTextFormat(Qt::PlainText);
            QFont font = cap->font();
            font.setPixelSize(11);
            font.setWeight(QFont::Medium);
            cap->setFont(font);
            cap->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px; padding: 3px 6px;")
                                   .arg(rgba(Theme::quaternaryFill(pal))));
            capsRow->addWidget(cap);
        }
        row->addWidget(caps);
        row->addWidget(textLabel(L10n::lookup(description), QStringLiteral("callout"), secondary, content), 1);
        keyboard->addLayout(row);
    }

    QVBoxLayout* voice = addSection(page, content, L10n::lookup(QStringLiteral("tips_voice_section")), QStringLiteral("mic"));
    for (const char* key : { "tips_voice_list_sessions", "tips_voice_open_session", "tips_voice_clear_session",
                             "tips_voice_create_task", "tips_voice_list_tasks" }) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(symbolLabel(QStringLiteral("quote"), tertiary, 10, content));
        row->addWidget(textLabel(L10n::lookup(QLatin1String(key)), QStringLiteral("callout"), secondary, content, true), 1);
        voice->addLayout(row);
    }

    QVBoxLayout* general = addSection(page, content, L10n::lookup(QStringLiteral("tips_general_section")), QStringLiteral("lightbulb"));
    for (const char* key : { "tips_general_connect_iphone", "tips_general_background" }) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->setAlignment(Qt::AlignTop);
        QLabel* arrow = symbolLabel(QStringLiteral("circle-arrow-right"), tertiary, 11, content);
        // The margin moves the arrow down by 2 towards the middle of the first text line.
        // symbolLabel() fixed the label at 11 x 11, so its height has to grow to 11 + 2 = 13 or
        // the icon would lose two rows.
        arrow->setContentsMargins(0, 2, 0, 0);
        arrow->setFixedSize(11, 13);
        row->addWidget(arrow, 0, Qt::AlignTop);
        row->addWidget(textLabel(L10n::lookup(QLatin1String(key)), QStringLiteral("callout"), secondary, content), 1);
        general->addLayout(row);
    }
    // Takes up the spare height when the viewport is taller than the page, so the sections stay
    // together at the top.
    page->addStretch(1);
    return content;
}

// The order comes from the order in which buildPage() creates the headings, as the search walks
// the children in that order.
QStringList TipsView::sectionTitles() const
{
    QStringList titles;
    for (const QLabel* label : widget()->findChildren<QLabel*>(QStringLiteral("tipsSectionTitle")))
        titles << label->text();
    return titles;
}

QList<QStringList> TipsView::shortcutKeys() const
{
    QList<QStringList> keys;
    for (const QWidget* caps : widget()->findChildren<QWidget*>(QStringLiteral("shortcutKeys")))
        keys << caps->property("keys").toStringList();
    return keys;
}

} // namespace zelvio
