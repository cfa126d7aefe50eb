/*
 * Paints a project's icon as a rounded square, holding either a custom picture or a white symbol
 * on the project's colour. The constructor settles which one by loading the picture, and
 * paintEvent() only tests whether that gave a pixmap.
 */
#include "ui/sidebar/project_icon_view.h"

#include "ui/style/symbols.h"
#include "ui/style/theme.h"

#include <QPainter>
#include <QPainterPath>

namespace zelvio {

ProjectIconView::ProjectIconView(const QString& iconName, const QString& colorHex,
                                 const std::optional<QString>& customIconPath,
                                 const std::optional<QByteArray>& customIconData, int size, QWidget* parent)
    : QWidget(parent), m_iconName(iconName), m_size(size)
{
    setFixedSize(size, size);
    m_color = ui::Theme::colorFromHex(colorHex).value_or(QColor(0x00, 0x7a, 0xff));
    // Bytes win over the path: the path is tried only when there are no bytes or they are empty.
    if (customIconData && !customIconData->isEmpty())
        m_custom.loadFromData(*customIconData);
    else if (customIconPath)
        m_custom.load(*customIconPath);
}

void ProjectIconView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal radius = m_size * 0.22;
    QPainterPath square;
    square.addRoundedRect(QRectF(0, 0, m_size, m_size), radius, radius);
    if (!m_custom.isNull()) {
        painter.setClipPath(square);
        // The picture is stretched to the full square, and the clip rounds its corners.
        painter.drawPixmap(rect(), m_custom);
        return;
    }
    painter.fillPath(square, m_color);
    // A size of 40 gives a symbol of 24, placed 8 from the left and top edges.
    const int symbol = qRound(m_size * 0.6);
    painter.drawPixmap(QPointF((m_size - symbol) / 2.0, (m_size - symbol) / 2.0),
                       ui::Symbols::pixmap(m_iconName, Qt::white, symbol, devicePixelRatioF()));
}

} // namespace zelvio
