#pragma once

#include <QColor>
#include <QFrame>

class QVBoxLayout;

namespace zelvio {

// The look the debug panel's cards share: a rounded, softly shaded box 220 wide whose border
// colour tells the card's state. Content goes into layout().
class DebugCard : public QFrame {
    Q_OBJECT

public:
    explicit DebugCard(QWidget* parent = nullptr);

    QVBoxLayout* contentLayout() const { return m_layout; }
    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_layout = nullptr;
    QColor m_borderColor;
};

// A thin line between a card's parts.
QFrame* makeDivider(double opacity, QWidget* parent = nullptr);

} // namespace zelvio
