#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>

class QVariantAnimation;

namespace zelvio {

class AudioLevelState;

// Four bars that jitter around the microphone level while the user may speak: each bar is
// the level times a random factor of its own (the outer two vary more). Levels of 0.05 or
// less drop the bars to zero; turning inactive shrinks them to zero with a short ease-out.
class VUMeterView : public QWidget {
    Q_OBJECT

public:
    enum class Size { Compact, Regular };

    struct Geometry {
        qreal barWidth;
        qreal gap;
        qreal minimumHeight;
        qreal heightPerLevel;
        qreal frameWidth;
        qreal frameHeight;
    };
    static Geometry geometry(Size size);
    static constexpr int barCount = 4;

    VUMeterView(float audioLevel, bool isActive, Size size, QColor color, QWidget* parent = nullptr);

    void setAudioLevel(float level);
    void setActive(bool active);
    bool isActive() const { return m_isActive; }
    const std::array<double, barCount>& levelHistory() const { return m_levelHistory; }

    // The bar rectangles for a drawing area of the given size and the given history.
    static std::array<QRectF, barCount> barRects(Size size, const std::array<double, barCount>& history, QSizeF area);

    // Draws a factor in [lo, hi]; replaceable for tests.
    std::function<double(double lo, double hi)> randomFactor;
    static double uniformFactor(double lo, double hi);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void update(float level);

    float m_audioLevel;
    bool m_isActive;
    Size m_size;
    QColor m_color;
    std::array<double, barCount> m_levelHistory { 0, 0, 0, 0 };
    // While the bars shrink after turning inactive: the heights they shrink from and how far
    // along the shrinking is (1 = at zero).
    std::array<double, barCount> m_shrinkFrom { 0, 0, 0, 0 };
    double m_shrinkProgress = 1.0;
    QPointer<QVariantAnimation> m_shrink;
};

// The meter fed from the shared level holder: compact, white, 22 points high.
class VUMeterContainer : public QWidget {
    Q_OBJECT

public:
    VUMeterContainer(AudioLevelState* audioLevelState, bool isActive, QWidget* parent = nullptr);

    void setActive(bool active);
    VUMeterView* meter() const { return m_meter; }

private:
    QPointer<AudioLevelState> m_state;
    VUMeterView* m_meter;
};

} // namespace zelvio
