#pragma once

#include <QFrame>

namespace zelvio::ui_base {

// A one-pixel rule in the palette's separator colour: a faint line in a light window and in
// a dark one alike, where a plain frame line would take the text colour.
class Divider : public QFrame {
public:
    explicit Divider(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

inline Divider* divider(QWidget* parent, Qt::Orientation orientation = Qt::Horizontal)
{
    return new Divider(orientation, parent);
}

} // namespace zelvio::ui_base
