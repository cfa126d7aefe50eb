#include "sessions/terminal/terminal_view.h"

#include "sessions/terminal_provider.h"

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace zelvio {

TerminalView::TerminalView(TerminalProvider& provider, bool shouldFocus, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget* view = provider.terminalView();
    if (!view)
        return;
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(view);
    if (shouldFocus) {
        // The emulator view is the context: a terminal gone meanwhile takes no focus.
        QTimer::singleShot(0, view, [view] { view->setFocus(Qt::OtherFocusReason); });
    }
}

} // namespace zelvio
