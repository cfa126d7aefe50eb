/*
 * Gives the diagnostic views shared icons, fonts, colours and catalog texts. The fonts and colours
 * are derived from the application's current font and palette at the moment of the call and
 * nothing is cached, so a widget follows a theme change only when it asks again.
 */
#include "diagnostics/views/diagnostic_style.h"

#include "l10n/text_catalog.h"
#include "ui_base/tinted_symbol.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>

namespace zelvio::diagnostics {

QIcon symbol(const QString& name, const QColor& color, int size)
{
    return ui_base::tintedSymbol(QStringLiteral(":/diagnostics/icons/") + name + QStringLiteral(".svg"), color, size);
}

static QFont sized(qreal factor, bool bold, bool monospaced)
{
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
    // pointSizeF is negative when the application font was sized in pixels; 10 points then stand
    // in, which makes captionFont 9 and caption2Font 8 points.
    const qreal base = QApplication::font().pointSizeF() > 0 ? QApplication::font().pointSizeF() : 10.0;
    font.setPointSizeF(base * factor);
    font.setBold(bold);
    return font;
}

QFont captionFont(bool bold, bool monospaced)
{
    return sized(0.9, bold, monospaced);
}

QFont caption2Font(bool bold, bool monospaced)
{
    return sized(0.8, bold, monospaced);
}

QColor secondaryColor()
{
    return QApplication::palette().color(QPalette::PlaceholderText);
}

QColor systemColor(SystemColor color)
{
    return ui_base::Theme::systemColor(color, QApplication::palette());
}

QColor withAlpha(QColor color, double opacity)
{
    color.setAlphaF(opacity);
    return color;
}

QString catalogText(const QString& key)
{
    return TextCatalog::shared()->text(key);
}

} // namespace zelvio::diagnostics

namespace zelvio::diagnostics {

QString eventCountText(qsizetype count)
{
    QString text = catalogText(QStringLiteral("%lld eventos"));
    const QString number = QString::number(count);
    // The catalog's text may hold %1 or the key's own %lld, so both are filled; 12 put into the
    // key itself gives "12 eventos".
    if (text.contains(QLatin1String("%1")))
        return TextCatalog::insertValues(text, { number });
    return text.replace(QLatin1String("%lld"), number);
}

} // namespace zelvio::diagnostics
