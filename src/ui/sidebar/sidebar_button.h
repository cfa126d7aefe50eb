#pragma once

#include <QPointer>
#include <QPushButton>

class QVariantAnimation;

namespace zelvio {

// The button look of the sidebar footer: the label on a faint rounded fill that fades in
// under the pointer (0.15 s), dimmed to 0.7 while held down (0.1 s).
class SidebarButton : public QPushButton {
    Q_OBJECT

public:
    explicit SidebarButton(const QIcon& icon, const QString& text, QWidget* parent = nullptr);

    bool isHovered() const { return m_isHovered; }
    qreal hoverAmount() const { return m_hover; }
    qreal pressedOpacity() const { return m_opacity; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // A new animation of the same value replaces the one still running.
    void animate(QPointer<QVariantAnimation>& running, qreal& value, qreal target, int durationMs);

    bool m_isHovered = false;
    qreal m_hover = 0;
    qreal m_opacity = 1;
    QPointer<QVariantAnimation> m_hoverAnimation;
    QPointer<QVariantAnimation> m_pressAnimation;
};

} // namespace zelvio
