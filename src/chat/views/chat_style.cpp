#include "chat/views/chat_style.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPalette>

namespace zelvio {

ChatStyle ChatStyle::fromPalette(const QPalette& palette)
{
    ChatStyle style;
    style.isDark = palette.color(QPalette::Window).lightnessF() < 0.5;
    const bool dark = style.isDark;
    style.primary = palette.color(QPalette::WindowText);
    style.secondary = withAlpha(style.primary, dark ? 0.6 : 0.55);
    style.grey = QColor(0x8e, 0x8e, 0x93);
    style.systemGrey = QColor(0x8e, 0x8e, 0x93);
    style.blue = dark ? QColor(0x0a, 0x84, 0xff) : QColor(0x00, 0x7a, 0xff);
    style.green = dark ? QColor(0x30, 0xd1, 0x58) : QColor(0x28, 0xa7, 0x45);
    style.red = dark ? QColor(0xff, 0x45, 0x3a) : QColor(0xff, 0x3b, 0x30);
    style.orange = dark ? QColor(0xff, 0x9f, 0x0a) : QColor(0xff, 0x95, 0x00);
    style.purple = dark ? QColor(0xbf, 0x5a, 0xf2) : QColor(0xaf, 0x52, 0xde);
    style.cyan = dark ? QColor(0x64, 0xd2, 0xff) : QColor(0x32, 0xad, 0xe6);
    style.teal = dark ? QColor(0x40, 0xc8, 0xe0) : QColor(0x30, 0xb0, 0xc7);
    style.white = Qt::white;
    // Diff text: fixed mid tones, lifted a little on dark backgrounds to keep their contrast.
    style.diffAdditionText = dark ? QColor::fromRgbF(0.35f, 0.8f, 0.35f) : QColor::fromRgbF(0.2f, 0.6f, 0.2f);
    style.diffDeletionText = dark ? QColor::fromRgbF(0.95f, 0.4f, 0.4f) : QColor::fromRgbF(0.7f, 0.2f, 0.2f);
    style.material = withAlpha(palette.color(QPalette::Window).lighter(dark ? 130 : 103), 0.96);
    style.redTitle = dark ? QColor(0xff, 0x69, 0x61) : QColor(0xd7, 0x00, 0x15);
    style.greenTitle = dark ? QColor(0x30, 0xd1, 0x58) : QColor(0x1e, 0x7b, 0x34);
    style.prominentBlue = QColor(0x00, 0x62, 0xcc);

    // The text styles follow the desktop's font size; sizes given in points elsewhere are
    // pixels at the usual 96 dpi, as the desktop's default text is about 13 pixels tall.
    const double base = std::max(9, QFontInfo(QApplication::font()).pixelSize());
    style.callout = systemFont(base);
    style.subheadline = systemFont(base - 1);
    style.caption = systemFont(base - 2);
    style.caption2 = systemFont(base - 3);
    style.headline = systemFont(base, QFont::DemiBold);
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
    font.setPixelSize(std::max(7, int(pointSize + 0.5)));
    font.setWeight(weight);
    return font;
}

} // namespace zelvio
