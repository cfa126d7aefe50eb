#include "sessions/views/task_menu.h"

#include <QAction>
#include <QFile>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QStyleOptionMenuItem>
#include <QSvgRenderer>

namespace zelvio {

namespace {

constexpr const char* destructiveProperty = "destructive";

// The menu's symbol names against the icon set's files, compiled into the views' resources
// (keep in step with the list in CMakeLists.txt). The filled flag is the outline filled in.
struct SymbolFile {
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
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QString svg;
    {
        QFile file(QStringLiteral(":/task-symbols/%1.svg").arg(symbol.file));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        svg = QString::fromUtf8(file.readAll());
    }
    // The icon set draws outlines; a filled symbol fills its shape with the same colour.
    if (symbol.filled)
        svg.replace(QStringLiteral("fill=\"none\""), QStringLiteral("fill=\"currentColor\""));
    QSvgRenderer renderer(svg.toUtf8());
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    // One colour throughout: keep the coverage, take the tint.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    painter.end();
    return QPixmap::fromImage(image);
}

} // namespace

QIcon TaskMenu::symbol(const QString& name, const QColor& color)
{
    const auto it = symbolFiles().constFind(name);
    if (it == symbolFiles().constEnd())
        return {};
    QIcon icon;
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
    QMenu::initStyleOption(option, action);
    if (!isDestructive(action) || !action->isEnabled())
        return;
    for (const QPalette::ColorRole role : { QPalette::Text, QPalette::WindowText, QPalette::ButtonText })
        option->palette.setColor(role, destructiveColor());
}

} // namespace zelvio
