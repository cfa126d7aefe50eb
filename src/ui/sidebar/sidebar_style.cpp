/*
 * Turns design-level names into things Qt can draw: a symbol name becomes a tinted icon, a colour
 * name becomes a colour, and an overlong name becomes a shortened one. The icon path goes through
 * a lookup table that yields a bare file name, which is then wrapped into a resource path and
 * tinted by ui_base. Colours are resolved against the application palette at the moment of the
 * call, so a colour fetched earlier keeps its old value after a palette switch and has to be
 * fetched again.
 */
#include "ui/sidebar/sidebar_style.h"

#include "ui_base/theme.h"
#include "ui_base/tinted_symbol.h"

#include <QGuiApplication>
#include <QHash>

namespace zelvio::sidebar {

QString symbolFile(const QString& designName)
{
    // Built once, on the first call. Keys match exactly and with case, and several may share a
    // drawing: "gearshape", "gearshape.fill" and "gearshape.2" all give "settings". A new value
    // needs an SVG of that name under :/sidebar/icons/.
    static const QHash<QString, QString> files {
        { QStringLiteral("folder.fill"), QStringLiteral("folder") },
        { QStringLiteral("folder"), QStringLiteral("folder") },
        { QStringLiteral("chevron.left.forwardslash.chevron.right"), QStringLiteral("code") },
        { QStringLiteral("terminal.fill"), QStringLiteral("terminal") },
        { QStringLiteral("terminal"), QStringLiteral("terminal") },
        { QStringLiteral("app.fill"), QStringLiteral("app-window") },
        { QStringLiteral("gearshape.fill"), QStringLiteral("settings") },
        { QStringLiteral("gearshape"), QStringLiteral("settings") },
        { QStringLiteral("gearshape.2"), QStringLiteral("settings") },
        { QStringLiteral("star.fill"), QStringLiteral("star") },
        { QStringLiteral("heart.fill"), QStringLiteral("heart") },
        { QStringLiteral("bookmark.fill"), QStringLiteral("bookmark") },
        { QStringLiteral("flag.fill"), QStringLiteral("flag") },
        { QStringLiteral("bolt.fill"), QStringLiteral("zap") },
        { QStringLiteral("leaf.fill"), QStringLiteral("leaf") },
        { QStringLiteral("globe"), QStringLiteral("globe") },
        { QStringLiteral("cloud.fill"), QStringLiteral("cloud") },
        { QStringLiteral("server.rack"), QStringLiteral("server") },
        { QStringLiteral("cpu.fill"), QStringLiteral("cpu") },
        { QStringLiteral("doc.fill"), QStringLiteral("file") },
        { QStringLiteral("cube.fill"), QStringLiteral("box") },
        { QStringLiteral("gamecontroller.fill"), QStringLiteral("gamepad-2") },
        { QStringLiteral("music.note"), QStringLiteral("music") },
        { QStringLiteral("photo.fill"), QStringLiteral("image") },
        { QStringLiteral("photo"), QStringLiteral("image") },
        { QStringLiteral("chevron.left"), QStringLiteral("chevron-left") },
        { QStringLiteral("chevron.right"), QStringLiteral("chevron-right") },
        { QStringLiteral("plus"), QStringLiteral("plus") },
        { QStringLiteral("folder.badge.plus"), QStringLiteral("folder-plus") },
        { QStringLiteral("pencil"), QStringLiteral("pencil") },
        { QStringLiteral("paintpalette"), QStringLiteral("palette") },
        { QStringLiteral("square.grid.2x2"), QStringLiteral("grid-2x2") },
        { QStringLiteral("trash"), QStringLiteral("trash-2") },
        { QStringLiteral("circle.fill"), QStringLiteral("circle") },
        { QStringLiteral("xmark.circle"), QStringLiteral("circle-x") },
        { QStringLiteral("doc.on.doc"), QStringLiteral("copy") },
        { QStringLiteral("arrow.counterclockwise"), QStringLiteral("rotate-ccw") },
        { QStringLiteral("checkmark"), QStringLiteral("check") },
        { QStringLiteral("iphone"), QStringLiteral("smartphone") },
        { QStringLiteral("laptopcomputer"), QStringLiteral("laptop") },
        { QStringLiteral("sparkles"), QStringLiteral("sparkles") },
        { QStringLiteral("bubble.left.and.bubble.right"), QStringLiteral("message-square") },
    };
    // A missing key yields a default-constructed, empty string, which is what symbol() tests for.
    return files.value(designName);
}

QIcon symbol(const QString& designName, const QColor& color, int size)
{
    const QString name = symbolFile(designName);
    // Without this stop an unknown name would go on as the path ":/sidebar/icons/.svg".
    if (name.isEmpty())
        return {};
    // A filled circle is the one symbol whose meaning is its fill (the colour swatches).
    const auto fill = designName == QLatin1String("circle.fill") ? ui_base::SymbolFill::filled : ui_base::SymbolFill::outline;
    // For example "gearshape.fill" is drawn in outline from ":/sidebar/icons/settings.svg"; the
    // ".fill" in a design name does not by itself ask for a filled drawing.
    return ui_base::tintedSymbol(QStringLiteral(":/sidebar/icons/") + name + QStringLiteral(".svg"), color, size, fill);
}

QColor systemColor(const QString& name)
{
    return ui_base::Theme::systemColor(name, QGuiApplication::palette());
}

QString cappedName(const QString& name)
{
    if (name.size() <= maxShownNameLength)
        return name;
    // One place is given up for the ellipsis so the result stays within the limit: 60 characters
    // pass unchanged, 61 become 59 plus the ellipsis. Lengths are counted in UTF-16 units.
    return name.left(maxShownNameLength - 1) + QChar(0x2026);
}

} // namespace zelvio::sidebar
