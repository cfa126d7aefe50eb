#pragma once

#include <QObject>

class QWidget;

namespace zelvio {

// Widens every dialog the application shows so its window manager has room for the whole
// title beside its icon and buttons: a dialog sized to a short message ("Rename Session"
// over one line edit, the About box) otherwise shows "Renam... ssion". Installed once on the
// application object.
class DialogTitleFit : public QObject {
    Q_OBJECT
public:
    explicit DialogTitleFit(QObject* parent = nullptr);

    // The width a dialog with this title needs at least.
    static int widthForTitle(const QWidget& dialog);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace zelvio
