/*
 * Builds a centred column of symbol, two texts and a button, and hands a click to the callback
 * given at construction. The widgets are made once; applyColors() then fills in all that depends
 * on the palette, first at the end of the constructor and again after each palette change.
 */
#include "ui/window/empty_state_view.h"

#include "l10n/l10n.h"
#include "ui/style/symbols.h"
#include "ui/style/theme.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zelvio {

using namespace ui;

EmptyStateView::EmptyStateView(std::function<void()> onNewSession, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("emptyState"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(20);
    column->addStretch(1);
    m_symbol = new QLabel(this);
    column->addWidget(m_symbol, 0, Qt::AlignHCenter);

    // Puts each line into m_texts as well, so that applyColors() can recolour it later. Pixel
    // sizes are whole numbers, so a style size of 16.6 becomes 17.
    auto addText = [&](const QString& text, const QString& style) {
        auto* label = new QLabel(text, this);
        label->setTextFormat(Qt::PlainText);
        QFont font = label->font();
        font.setPixelSize(qRound(Theme::textStyleSize(style)));
        label->setFont(font);
        m_texts.append(label);
        column->addWidget(label, 0, Qt::AlignHCenter);
    };
    addText(L10n::lookup(QStringLiteral("no_active_sessions")), QStringLiteral("title2"));
    addText(L10n::createSessionToStart(), QStringLiteral("callout"));

    m_button = new QPushButton(Symbols::icon(QStringLiteral("plus.circle.fill"), Qt::white, 14),
                               L10n::lookup(QStringLiteral("new_session")), this);
    m_button->setIconSize(QSize(14, 14));
    m_button->setObjectName(QStringLiteral("newSessionButton"));
    m_button->setDefault(true);
    m_button->setCursor(Qt::PointingHandCursor);
    // The callback is moved into the connection and lives as long as it does; an empty one makes
    // the click do nothing.
    connect(m_button, &QPushButton::clicked, this, [onNewSession = std::move(onNewSession)] {
        if (onNewSession)
            onNewSession();
    });
    column->addWidget(m_button, 0, Qt::AlignHCenter);
    column->addStretch(1);
    applyColors();
}

void EmptyStateView::applyColors()
{
    const QPalette pal = palette();
    m_symbol->setPixmap(Symbols::pixmap(QStringLiteral("terminal"), Theme::secondary(pal), 64));
    // HexArgb keeps the alpha channel, which a plain name() would drop from a translucent colour.
    for (QLabel* label : m_texts)
        label->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::secondary(pal).name(QColor::HexArgb)));
    m_button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px;"
                                           " padding: 5px 12px; } QPushButton:pressed { background: %2; }")
                                .arg(Theme::accent(pal).name(), Theme::accent(pal).darker(120).name()));
}

void EmptyStateView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The button is the last widget made, so once it exists the symbol and the labels do too.
    if (event->type() == QEvent::PaletteChange && m_button)
        applyColors();
}

} // namespace zelvio
