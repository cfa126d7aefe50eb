/*
 * Shows one centred, wrapped caption in the tertiary text colour, under an object name chosen by
 * the caller.
 */
#include "ui/window/placeholder_view.h"

#include "ui/style/theme.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace zelvio {

PlaceholderView::PlaceholderView(const QString& objectName, const QString& caption, QWidget* parent) : QWidget(parent)
{
    setObjectName(objectName);
    auto* column = new QVBoxLayout(this);
    m_label = new QLabel(caption, this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(true);
    column->addWidget(m_label);
    applyColors();
}

void PlaceholderView::applyColors()
{
    m_label->setStyleSheet(QStringLiteral("color: %1;").arg(ui::Theme::tertiary(palette()).name(QColor::HexArgb)));
}

void PlaceholderView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The colour is written into a style sheet as a fixed value, so it has to be set again when
    // the palette changes; the label test covers events during construction.
    if (event->type() == QEvent::PaletteChange && m_label)
        applyColors();
}

} // namespace zelvio
