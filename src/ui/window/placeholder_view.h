#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace zelvio {

// Holds the place of a view that another part of the window provides: a named, quiet panel
// with one line saying what will stand there.
class PlaceholderView : public QWidget {
    Q_OBJECT

public:
    PlaceholderView(const QString& objectName, const QString& caption, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColors();
    QLabel* m_label = nullptr;
};

} // namespace zelvio
