/*
 * Turns palettes and names into colours, and style names into sizes. A system colour passes
 * through the overloads from name to enum value, from palette to dark flag, and from flag to one
 * half of a light and dark pair. The softer text, fill and separator colours need no such pair:
 * they are the palette's window text colour with its alpha scaled by withOpacity().
 */
#include "ui_base/theme.h"

#include <QHash>

namespace zelvio::ui_base::Theme {

bool isDark(const QPalette& palette)
{
    // Lightness runs from 0 to 255: a #202020 window gives 32 and is dark, a white one gives 255
    // and is light.
    return palette.color(QPalette::Window).lightness() < 128;
}

namespace {

struct ColorValues {
    QRgb light;
    QRgb dark;
};

ColorValues values(SystemColor color)
{
    switch (color) {
    case SystemColor::blue:
        return { 0x007AFF, 0x0A84FF };
    case SystemColor::green:
        return { 0x34C759, 0x30D158 };
    case SystemColor::orange:
        return { 0xFF9500, 0xFF9F0A };
    case SystemColor::red:
        return { 0xFF3B30, 0xFF453A };
    case SystemColor::purple:
        return { 0xAF52DE, 0xBF5AF2 };
    case SystemColor::pink:
        return { 0xFF2D55, 0xFF375F };
    case SystemColor::yellow:
        return { 0xFFCC00, 0xFFD60A };
    case SystemColor::teal:
        return { 0x5AC8FA, 0x64D2FF };
    case SystemColor::gray:
        // Gray leaves the switch for the return below, which also gives every path out of the
        // function a value.
        break;
    }
    return { 0x8E8E93, 0x98989D };
}

} // namespace

QColor systemColor(SystemColor color, bool dark)
{
    const ColorValues pair = values(color);
    // The table values carry no alpha byte. fromRgb() ignores alpha and gives an opaque colour,
    // where fromRgba() would make these fully transparent.
    return QColor::fromRgb(dark ? pair.dark : pair.light);
}

QColor systemColor(SystemColor color, const QPalette& palette)
{
    return systemColor(color, isDark(palette));
}

QColor systemColor(const QString& name, const QPalette& palette)
{
    // Gray has no entry because the lookup's default already yields it. Matching is
    // case-sensitive, so "Blue" gives gray too.
    static const QHash<QString, SystemColor> names {
        { QStringLiteral("blue"), SystemColor::blue },     { QStringLiteral("green"), SystemColor::green },
        { QStringLiteral("orange"), SystemColor::orange }, { QStringLiteral("red"), SystemColor::red },
        { QStringLiteral("purple"), SystemColor::purple }, { QStringLiteral("pink"), SystemColor::pink },
        { QStringLiteral("yellow"), SystemColor::yellow }, { QStringLiteral("teal"), SystemColor::teal },
    };
    return systemColor(names.value(name, SystemColor::gray), palette);
}

QColor accent(const QPalette& palette)
{
    return palette.color(QPalette::Highlight);
}

QColor primary(const QPalette& palette)
{
    return palette.color(QPalette::WindowText);
}

QColor secondary(const QPalette& palette)
{
    return withOpacity(primary(palette), 0.55);
}

QColor tertiary(const QPalette& palette)
{
    return withOpacity(primary(palette), 0.3);
}

QColor quaternaryFill(const QPalette& palette)
{
    return withOpacity(primary(palette), 0.1);
}

QColor windowBackground(const QPalette& palette)
{
    return palette.color(QPalette::Window);
}

QColor controlBackground(const QPalette& palette)
{
    return palette.color(QPalette::Base);
}

QColor textBackground(const QPalette& palette)
{
    return palette.color(QPalette::Base);
}

QColor separator(const QPalette& palette)
{
    return withOpacity(primary(palette), 0.12);
}

QColor withOpacity(QColor color, qreal opacity)
{
    // Scales the alpha the colour already has instead of replacing it: a text colour at 0.5 passed
    // with 0.55 ends at 0.275.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

std::optional<QColor> colorFromHex(const QString& text)
{
    QString hex = text.trimmed();
    if (hex.startsWith(QLatin1Char('#')))
        hex.remove(0, 1);
    // Checked after trimming and dropping one leading '#', so short forms such as "#FFF" and
    // eight-digit forms with alpha are refused.
    if (hex.size() != 6)
        return std::nullopt;
    bool ok = false;
    const uint value = hex.toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    // "#FF9500" parses to 0xFF9500, and the shifts split it into red 255, green 149 and blue 0.
    return QColor::fromRgb((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
}

qreal textStyleSize(const QString& style)
{
    static const QHash<QString, qreal> sizes {
        { QStringLiteral("caption2"), 10 }, { QStringLiteral("caption"), 10 }, { QStringLiteral("footnote"), 10 },
        { QStringLiteral("subheadline"), 11 }, { QStringLiteral("callout"), 12 }, { QStringLiteral("body"), 13 },
        { QStringLiteral("headline"), 13 }, { QStringLiteral("title3"), 15 }, { QStringLiteral("title2"), 17 },
    };
    // An unknown style gets 13, the same size as "body".
    return sizes.value(style, 13);
}

} // namespace zelvio::ui_base::Theme
