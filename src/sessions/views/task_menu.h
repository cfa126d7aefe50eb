#pragma once

#include <QColor>
#include <QMenu>
#include <QString>
#include <QStyleOptionMenuItem>

class QAction;
class QIcon;

namespace zelvio {

// The task row's context menu: entries carry symbols from the icon set, and an entry marked
// destructive (deleting a note or a task) is drawn in the destructive colour, text and symbol.
class TaskMenu : public QMenu {
    Q_OBJECT

public:
    using QMenu::QMenu;

    // The symbol `name` ("pencil", "flag", "flag.fill", "flag.slash", "note.text.badge.plus",
    // "trash", "play.fill") tinted in `color`; a null icon for an unknown name.
    static QIcon symbol(const QString& name, const QColor& color);
    static QColor destructiveColor();

    static void markDestructive(QAction* action);
    static bool isDestructive(const QAction* action);

    // How the style is asked to draw `action` (the destructive colour applied).
    QStyleOptionMenuItem styleOptionFor(const QAction* action) const;

protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override;
};

} // namespace zelvio
