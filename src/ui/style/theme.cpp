/*
 * Derives the interface's colours and text sizes from a palette, a name or a hex string. The
 * softer text, fill and separator colours are all the palette's WindowText at reduced opacity, so
 * they follow a light or dark palette without tables of their own. No palette is remembered: a
 * caller that stores a colour must ask again when its palette changes.
 */
#include "ui/style/theme.h"

#include <QHash>
#include <optional>

namespace zelvio::ui::Theme {

bool isDark(const QPalette& palette)
{
    // Lightness runs from 0 to 255, so a window of #1E1E1E (30) is dark and 128 already counts as
    // light.
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor systemColor(const QString& name, const QPalette& palette)
{
    struct Pair {
        const char* light;
        const char* dark;
    };
    static const QHash<QString, Pair> colors {
        { QStringLiteral("blue"), { "#007AFF", "#0A84FF" } },
        { QStringLiteral("green"), { "#34C759", "#30D158" } },
        { QStringLiteral("orange"), { "#FF9500", "#FF9F0A" } },
        { QStringLiteral("red"), { "#FF3B30", "#FF453A" } },
        { QStringLiteral("purple"), { "#AF52DE", "#BF5AF2" } },
        { QStringLiteral("pink"), { "#FF2D55", "#FF375F" } },
        { QStringLiteral("yellow"), { "#FFCC00", "#FFD60A" } },
        { QStringLiteral("teal"), { "#5AC8FA", "#64D2FF" } },
        { QStringLiteral("gray"), { "#8E8E93", "#98989D" } },
    };
    // An unknown name falls back to the gray pair, so the result is always a valid colour.
    const Pair pair = colors.value(name, colors.value(QStringLiteral("gray")));
    return QColor(QLatin1String(isDark(palette) ? pair.dark : pair.light));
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
    // Scales the alpha the colour already has rather than replacing it: half-transparent text at
    // 0.3 ends at 0.15.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

std::optional<QColor> colorFromHex(const QString& text)
{
    QString hex = text.trimmed();
    if (hex.startsWith(QLatin1Char('#')))
        hex.remove(0, 1);
    // Exactly six digits are taken, so the short #RGB and the alpha-carrying #AARRGGBB forms give
    // nullopt.
    if (hex.size() != 6)
        return std::nullopt;
    bool ok = false;
    const uint value = hex.toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    // One byte per channel, red highest: "#FF9500" becomes 255, 149, 0.
    return QColor::fromRgb((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
}

qreal textStyleSize(const QString& style)
{
    static const QHash<QString, qreal> sizes {
        { QStringLiteral("caption2"), 10 }, { QStringLiteral("caption"), 10 }, { QStringLiteral("footnote"), 10 },
        { QStringLiteral("subheadline"), 11 }, { QStringLiteral("callout"), 12 }, { QStringLiteral("body"), 13 },
        { QStringLiteral("headline"), 13 }, { QStringLiteral("title3"), 15 }, { QStringLiteral("title2"), 17 },
    };
    // An unknown style gets the body size.
    return sizes.value(style, 13);
}

} // namespace zelvio::ui::Theme
