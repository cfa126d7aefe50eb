#include "sessions/views/task_colors.h"

#include <QPalette>
#include <QWidget>

namespace zelvio {

QColor secondaryTextColor(const QPalette& palette, double opacity)
{
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(static_cast<float>(0.55 * opacity));
    return color;
}

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

QColor taskColor(TaskColor color, const QPalette& palette)
{
    switch (color) {
    case TaskColor::Secondary:
        return secondaryTextColor(palette);
    case TaskColor::Green:
        return QColor(0x34, 0xc7, 0x59);
    case TaskColor::Blue:
        return QColor(0x0a, 0x84, 0xff);
    case TaskColor::Red:
        return QColor(0xff, 0x3b, 0x30);
    case TaskColor::Orange:
        return QColor(0xff, 0x95, 0x00);
    case TaskColor::Clear:
        return QColor(Qt::transparent);
    }
    return QColor(Qt::transparent);
}

} // namespace zelvio
