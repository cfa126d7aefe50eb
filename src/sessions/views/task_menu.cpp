/*
 * Renders the icons of menu entries and recolours the entries marked destructive. A symbol name is
 * looked up in a fixed table, which gives a resource file and a fill flag, and the picture is then
 * tinted in the caller's colour. The destructive mark is a dynamic property on the action, read
 * back when the entry's style option is filled. That step colours the text only, so the caller
 * passes the destructive colour to the symbol as well.
 */
#include "sessions/views/task_menu.h"

#include "ui_base/tinted_symbol.h"

#include <QAction>
#include <QHash>
#include <QIcon>
#include <QPixmap>
#include <QStyleOptionMenuItem>

namespace zelvio {

namespace {

constexpr const char* destructiveProperty = "destructive";

// The menu's symbol names against the icon set's files, compiled into the views' resources
// (keep in step with the list in CMakeLists.txt). The filled flag is the outline filled in.
struct SymbolFile {
    // Base name without folder or extension: "flag" is loaded from :/task-symbols/flag.svg, for
    // both the outline and the filled flag.
    QString file;
    bool filled;
};

const QHash<QString, SymbolFile>& symbolFiles()
{
    static const QHash<QString, SymbolFile> files {
        { QStringLiteral("pencil"), { QStringLiteral("pencil"), false } },
        { QStringLiteral("flag"), { QStringLiteral("flag"), false } },
        { QStringLiteral("flag.fill"), { QStringLiteral("flag"), true } },
        { QStringLiteral("flag.slash"), { QStringLiteral("flag-off"), false } },
        { QStringLiteral("note.text.badge.plus"), { QStringLiteral("notebook-pen"), false } },
        { QStringLiteral("trash"), { QStringLiteral("trash-2"), false } },
        { QStringLiteral("play.fill"), { QStringLiteral("play"), true } },
    };
    return files;
}

QPixmap renderTinted(const SymbolFile& symbol, const QColor& color, int pixels)
{
    return QPixmap::fromImage(ui_base::tintedSymbolImage(QStringLiteral(":/task-symbols/%1.svg").arg(symbol.file), color,
                                                         pixels, symbol.filled ? ui_base::SymbolFill::filled
                                                                               : ui_base::SymbolFill::outline));
}

} // namespace

QIcon TaskMenu::symbol(const QString& name, const QColor& color)
{
    const auto it = symbolFiles().constFind(name);
    if (it == symbolFiles().constEnd())
        return {};
    QIcon icon;
    // Two sizes go into one icon, so a high-density screen has a 32 pixel picture to use.
    for (const int pixels : { 16, 32 })
        icon.addPixmap(renderTinted(*it, color, pixels));
    return icon;
}

QColor TaskMenu::destructiveColor()
{
    return QColor(0xd7, 0x30, 0x2f);
}

void TaskMenu::markDestructive(QAction* action)
{
    action->setProperty(destructiveProperty, true);
}

bool TaskMenu::isDestructive(const QAction* action)
{
    return action && action->property(destructiveProperty).toBool();
}

QStyleOptionMenuItem TaskMenu::styleOptionFor(const QAction* action) const
{
    QStyleOptionMenuItem option;
    initStyleOption(&option, action);
    return option;
}

void TaskMenu::initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const
{
    // The base call fills the whole option, palette included, so the colours can only be replaced
    // after it. A disabled entry keeps its usual greyed look.
    QMenu::initStyleOption(option, action);
    if (!isDestructive(action) || !action->isEnabled())
        return;
    for (const QPalette::ColorRole role : { QPalette::Text, QPalette::WindowText, QPalette::ButtonText })
        option->palette.setColor(role, destructiveColor());
}

} // namespace zelvio
