#include "shell/dialog_title_fit.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace zelvio {

namespace {

// What a title bar spends beside its text: the icon, three buttons and their spacing, as the
// common window managers draw them.
constexpr int titleBarChrome = 160;

constexpr const char* roomProperty = "zelvioTitleRoom";

} // namespace

DialogTitleFit::DialogTitleFit(QObject* parent) : QObject(parent)
{
}

int DialogTitleFit::widthForTitle(const QWidget& dialog)
{
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(dialog.windowTitle()) + titleBarChrome;
}

bool DialogTitleFit::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Show)
        return QObject::eventFilter(watched, event);
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (!dialog || !dialog->isWindow() || dialog->windowTitle().isEmpty())
        return QObject::eventFilter(watched, event);
    // Before the dialog's own show handling, which sizes it to its contents.
    const int needed = std::min(widthForTitle(*dialog), dialog->maximumWidth());
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
        // A message box fixes its size from its layout each time it shows: the room goes
        // into the layout, once.
        auto* grid = qobject_cast<QGridLayout*>(box->layout());
        if (grid && !box->property(roomProperty).toBool()) {
            grid->addItem(new QSpacerItem(needed, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                          grid->columnCount());
            box->setProperty(roomProperty, true);
        }
    } else if (dialog->minimumWidth() < needed) {
        dialog->setMinimumWidth(needed);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace zelvio
