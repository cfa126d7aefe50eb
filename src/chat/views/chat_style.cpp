/*
 * Derives a complete set of colours and fonts from a palette and the application font. Whether the
 * palette is dark is settled first, and the light or dark variants follow from it. The result is a
 * plain value that does not track later changes, so a new palette or font size calls for another
 * fromPalette().
 */
#include "chat/views/chat_style.h"

#include "ui_base/theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPalette>

namespace zelvio {

ChatStyle ChatStyle::fromPalette(const QPalette& palette)
{
    ChatStyle style;
    using ui_base::Theme::SystemColor;
    style.isDark = ui_base::Theme::isDark(palette);
    const bool dark = style.isDark;
    const auto system = [dark](SystemColor color) { return ui_base::Theme::systemColor(color, dark); };
    style.primary = palette.color(QPalette::WindowText);
    style.secondary = withAlpha(style.primary, dark ? 0.6 : 0.55);
    style.grey = system(SystemColor::gray);
    style.systemGrey = style.grey;
    style.blue = system(SystemColor::blue);
    style.green = system(SystemColor::green);
    style.red = system(SystemColor::red);
    style.orange = system(SystemColor::orange);
    style.purple = system(SystemColor::purple);
    style.cyan = dark ? QColor(0x64, 0xd2, 0xff) : QColor(0x32, 0xad, 0xe6);
    style.teal = system(SystemColor::teal);
    style.white = Qt::white;
    // Diff text: fixed mid tones, lifted a little on dark backgrounds to keep their contrast.
    style.diffAdditionText = dark ? QColor::fromRgbF(0.35f, 0.8f, 0.35f) : QColor::fromRgbF(0.2f, 0.6f, 0.2f);
    style.diffDeletionText = dark ? QColor::fromRgbF(0.95f, 0.4f, 0.4f) : QColor::fromRgbF(0.7f, 0.2f, 0.2f);
    // lighter() takes a percentage: 130 brightens a dark window colour by about a third so the
    // card stands out, 103 barely touches a light one.
    style.material = withAlpha(palette.color(QPalette::Window).lighter(dark ? 130 : 103), 0.96);
    style.redTitle = dark ? QColor(0xff, 0x69, 0x61) : QColor(0xd7, 0x00, 0x15);
    style.greenTitle = dark ? QColor(0x30, 0xd1, 0x58) : QColor(0x1e, 0x7b, 0x34);
    style.prominentBlue = QColor(0x00, 0x62, 0xcc);

    // The text styles follow the desktop's font size; sizes given in points elsewhere are
    // pixels at the usual 96 dpi, as the desktop's default text is about 13 pixels tall.
    const double base = std::max(9, QFontInfo(QApplication::font()).pixelSize());
    // With a base of 13 the sizes run 13, 12, 11 and 10. At the smallest base, 9, caption2 would
    // come to 6 and systemFont() lifts it to 7.
    style.callout = systemFont(base);
    style.subheadline = systemFont(base - 1);
    style.caption = systemFont(base - 2);
    style.caption2 = systemFont(base - 3);
    style.headline = systemFont(base, QFont::DemiBold);
    // The monospaced sizes are fixed and do not grow with the desktop's font.
    style.mono10 = systemFont(10, QFont::Normal, true);
    style.mono11 = systemFont(11, QFont::Normal, true);
    style.mono11Medium = systemFont(11, QFont::Medium, true);
    style.mono11Semibold = systemFont(11, QFont::DemiBold, true);
    style.mono12 = systemFont(12, QFont::Normal, true);
    return style;
}

QColor ChatStyle::withAlpha(QColor color, double opacity)
{
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

QFont ChatStyle::systemFont(double pointSize, QFont::Weight weight, bool monospaced)
{
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
    // Rounds to the nearest whole pixel, 12.5 to 13, and never goes below 7; setPixelSize() needs
    // a positive size.
    font.setPixelSize(std::max(7, int(pointSize + 0.5)));
    font.setWeight(weight);
    return font;
}

} // namespace zelvio
