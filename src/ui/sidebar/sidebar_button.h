#pragma once

#include <QPointer>
#include <QPushButton>

class QVariantAnimation;

namespace zelvio::sidebar {

// A button of the sidebar footer: symbol and text at the leading edge, padded 12 left and
// right and 8 above and below, on the label's own background (clear unless set), clipped to a
// rounded rectangle of radius 6. Under the pointer a faint rounded fill fades in behind the
// label (0.15 s); while held down the whole button dims to 0.7 (0.1 s).
class SidebarButton : public QPushButton {
    Q_OBJECT

public:
    explicit SidebarButton(const QIcon& icon, const QString& text, QWidget* parent = nullptr);

    // The label's background, drawn over the hover fill: the footer's settings button shows
    // the accent colour while the settings are open.
    void setLabelBackground(const QColor& color);
    QColor labelBackground() const { return m_labelBackground; }

    bool isHovered() const { return m_isHovered; }
    qreal hoverAmount() const { return m_hover; }
    qreal pressedOpacity() const { return m_opacity; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // A new animation of the same value replaces the one still running.
    void animate(QPointer<QVariantAnimation>& running, qreal& value, qreal target, int durationMs);

    QColor m_labelBackground = Qt::transparent;
    bool m_isHovered = false;
    qreal m_hover = 0;
    qreal m_opacity = 1;
    QPointer<QVariantAnimation> m_hoverAnimation;
    QPointer<QVariantAnimation> m_pressAnimation;
};

} // namespace zelvio::sidebar
