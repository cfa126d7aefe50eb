/*
 * Turns named task colours into concrete ones for a given palette and writes a text colour into a
 * widget's own palette, keeping no state between calls.
 */
#include "sessions/views/task_colors.h"

#include "ui_base/theme.h"

#include <QPalette>
#include <QWidget>

namespace zelvio {

QColor secondaryTextColor(const QPalette& palette, double opacity)
{
    QColor color = palette.color(QPalette::WindowText);
    // Full opacity already means an alpha of 0.55, so an opacity of 0.5 gives 0.275.
    color.setAlphaF(static_cast<float>(0.55 * opacity));
    return color;
}

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    // Labels draw with WindowText and tool buttons with ButtonText, so both roles are set.
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

QColor taskColor(TaskColor color, const QPalette& palette)
{
    using ui_base::Theme::SystemColor;
    switch (color) {
    case TaskColor::Secondary:
        return secondaryTextColor(palette);
    case TaskColor::Green:
        return ui_base::Theme::systemColor(SystemColor::green, palette);
    case TaskColor::Blue:
        return ui_base::Theme::systemColor(SystemColor::blue, palette);
    case TaskColor::Red:
        return ui_base::Theme::systemColor(SystemColor::red, palette);
    case TaskColor::Orange:
        return ui_base::Theme::systemColor(SystemColor::orange, palette);
    case TaskColor::Clear:
        return QColor(Qt::transparent);
    }
    // Reached when no case matches.
    return QColor(Qt::transparent);
}

} // namespace zelvio
