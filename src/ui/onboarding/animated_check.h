#pragma once

#include <QWidget>

class QVariantAnimation;

namespace zelvio {

// A green check mark that grows from 30 % of its size and fades in each time it is shown.
class AnimatedCheck : public QWidget {
    Q_OBJECT
public:
    explicit AnimatedCheck(int size, QWidget* parent = nullptr);

    int checkSize() const { return m_size; }
    bool isCheckVisible() const { return m_visible; }
    QSize sizeHint() const override { return { m_size, m_size }; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int m_size;
    bool m_visible = false;
    double m_progress = 0; // 0: hidden state (scale 0.3, transparent), 1: shown
    QVariantAnimation* m_animation = nullptr;
};

} // namespace zelvio
