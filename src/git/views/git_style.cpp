/*
 * Supplies the look shared by the git views: tinted icons, a colour and a symbol per file status,
 * fonts derived from the system's, and catalog texts. The functions keep no state of their own;
 * palette and fonts are read from the application at each call, so a value taken earlier does not
 * follow a later change.
 */
#include "git/views/git_style.h"

#include "l10n/text_catalog.h"
#include "ui_base/tinted_symbol.h"

#include <QApplication>
#include <QFontDatabase>

namespace zelvio::gitviews {

QIcon symbol(const QString& name, const QColor& color, int size)
{
    // Takes the bare icon name: "plus" becomes ":/git/icons/plus.svg".
    return ui_base::tintedSymbol(QStringLiteral(":/git/icons/") + name + QStringLiteral(".svg"), color, size);
}

QColor statusColor(DiffFile::FileStatus status)
{
    switch (status) {
    case DiffFile::FileStatus::added:
        return green;
    case DiffFile::FileStatus::modified:
        return blue;
    case DiffFile::FileStatus::deleted:
        return red;
    case DiffFile::FileStatus::renamed:
        return orange;
    case DiffFile::FileStatus::copied:
        return purple;
    case DiffFile::FileStatus::unmerged:
        return yellow;
    }
    // Reached by a value outside the cases above, which then gets the colour of a modified file.
    return blue;
}

QString statusSymbol(DiffFile::FileStatus status)
{
    switch (status) {
    case DiffFile::FileStatus::added:
        return QStringLiteral("circle-plus");
    case DiffFile::FileStatus::modified:
        return QStringLiteral("pencil");
    case DiffFile::FileStatus::deleted:
        return QStringLiteral("circle-minus");
    case DiffFile::FileStatus::renamed:
        return QStringLiteral("circle-arrow-right");
    case DiffFile::FileStatus::copied:
        return QStringLiteral("copy");
    case DiffFile::FileStatus::unmerged:
        return QStringLiteral("triangle-alert");
    }
    return QStringLiteral("pencil");
}

QColor secondaryColor()
{
    return QApplication::palette().color(QPalette::PlaceholderText);
}

QColor withAlpha(QColor color, double opacity)
{
    color.setAlphaF(opacity);
    return color;
}

QFont monospaced(qreal pointSize, QFont::Weight weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(pointSize);
    font.setWeight(weight);
    return font;
}

QFont scaled(qreal factor, QFont::Weight weight)
{
    QFont font = QApplication::font();
    // The point size is -1 for a font set in pixels, which is then left unscaled; a 10 point font
    // with factor 0.85 becomes 8.5.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

QString text(const QString& key)
{
    return TextCatalog::shared()->text(key);
}

} // namespace zelvio::gitviews
