/*
 * Draws a four-bar level meter and feeds it from AudioLevelState. A level passes from the
 * container to setAudioLevel(), and while the meter is active update() turns it into four bar
 * values in m_levelHistory, which paintEvent() maps to rectangles through barRects(). Turning
 * inactive moves those values to m_shrinkFrom, and an animation then drives the painting until the
 * bars are at their minimum height.
 */
#include "ui/session/vu_meter_view.h"

#include "state/audio_level_state.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QVariantAnimation>
#include <cmath>
#include <random>

namespace zelvio {

// The frame fits the bars exactly at level 1. Compact: 4 bars of 3 plus 3 gaps of 2 make 18 wide,
// and 4 + 18 make 22 high. Regular: 4 * 4 + 3 * 3 = 25 wide and 5 + 13 = 18 high. Change the
// numbers together, or full bars are cut off.
VUMeterView::Geometry VUMeterView::geometry(Size size)
{
    if (size == Size::Compact)
        return { 3, 2, 4, 18, 18, 22 };
    return { 4, 3, 5, 13, 25, 18 };
}

VUMeterView::VUMeterView(float audioLevel, bool isActive, Size size, QColor color, QWidget* parent)
    : QWidget(parent), randomFactor(&VUMeterView::uniformFactor), m_audioLevel(audioLevel), m_isActive(isActive),
      m_size(size), m_color(color)
{
    const Geometry g = geometry(size);
    setFixedSize(int(g.frameWidth), int(g.frameHeight));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize VUMeterView::sizeHint() const
{
    const Geometry g = geometry(m_size);
    return { int(g.frameWidth), int(g.frameHeight) };
}

// Doubles hold integers up to 2^53 exactly, so no draw is rounded before scaling. For lo 0.4 and
// hi 1.0, n = 2^52 gives 0.7; the top value returns hi itself, free of rounding error.
double VUMeterView::uniformFactor(double lo, double hi)
{
    // An integer in [0, 2^53], unbiased, scaled onto the closed range.
    constexpr quint64 top = quint64(1) << 53;
    std::uniform_int_distribution<quint64> distribution(0, top);
    const quint64 n = distribution(*QRandomGenerator::global());
    if (n == top)
        return hi;
    return lo + (hi - lo) * double(n) * std::ldexp(1.0, -53);
}

// An equal level returns early, so the bars jitter only when the level changes. While inactive the
// level is stored but not drawn.
void VUMeterView::setAudioLevel(float level)
{
    if (level == m_audioLevel)
        return;
    m_audioLevel = level;
    if (m_isActive)
        update(level);
}

// Hides QWidget::update() inside this class, so a repaint must be asked for with the qualified
// name. A level of 0.5 gives outer bars between 0.2 and 0.5 and inner ones between 0.25 and 0.5.
void VUMeterView::update(float level)
{
    // NaN counts as full level, like values above 1; negative levels fall under the 0.05 limit
    // below.
    const double c = (level >= 1.0f || std::isnan(level)) ? 1.0 : double(level);
    if (m_shrink)
        m_shrink->stop();
    // Progress 1 makes paintEvent() use m_levelHistory again instead of the shrinking copy.
    m_shrinkProgress = 1.0;
    if (c <= 0.05) {
        m_levelHistory = { 0, 0, 0, 0 };
        QWidget::update();
        return;
    }
    for (int i = 0; i < barCount; ++i) {
        const bool outer = i == 0 || i == barCount - 1;
        const double factor = outer ? randomFactor(0.4, 1.0) : randomFactor(0.5, 1.0);
        m_levelHistory[i] = std::min(c * factor, 1.0);
    }
    QWidget::update();
}

void VUMeterView::setActive(bool active)
{
    if (active == m_isActive)
        return;
    m_isActive = active;
    if (active)
        return;
    // Copied before the clearing, as the animation needs the old heights. levelHistory() reports
    // zeros from here on, while the painted bars are still shrinking.
    m_shrinkFrom = m_levelHistory;
    m_levelHistory = { 0, 0, 0, 0 };
    m_shrinkProgress = 0.0;
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(200);
    animation->setEasingCurve(QEasingCurve::OutQuad);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_shrinkProgress = value.toDouble();
        QWidget::update();
    });
    m_shrink = animation;
    // The animation deletes itself when it ends; m_shrink is a QPointer and turns null then, so
    // update() never stops a deleted one.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

std::array<QRectF, VUMeterView::barCount> VUMeterView::barRects(Size size, const std::array<double, barCount>& history,
                                                                QSizeF area)
{
    const Geometry g = geometry(size);
    const qreal total = g.barWidth * barCount + g.gap * (barCount - 1);
    const qreal x0 = (area.width() - total) * 0.5;
    std::array<QRectF, barCount> rects;
    // Each bar is centred vertically and grows both ways. Compact, level 0.5, area 18 by 22: h = 4
    // + 18 * 0.5 = 13 and y = 4.5, with the bars at x = 0, 5, 10 and 15.
    for (int i = 0; i < barCount; ++i) {
        const qreal h = g.minimumHeight + g.heightPerLevel * history[i];
        const qreal y = (area.height() - h) * 0.5;
        rects[i] = QRectF(x0 + (g.barWidth + g.gap) * i, y, g.barWidth, h);
    }
    return rects;
}

void VUMeterView::paintEvent(QPaintEvent*)
{
    std::array<double, barCount> drawn = m_levelHistory;
    if (m_shrinkProgress < 1.0) {
        // A bar that was at 0.8 is drawn at 0.6 when progress is 0.25.
        for (int i = 0; i < barCount; ++i)
            drawn[i] = m_shrinkFrom[i] * (1.0 - m_shrinkProgress);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Geometry g = geometry(m_size);
    for (const QRectF& rect : barRects(m_size, drawn, size())) {
        QPainterPath path;
        path.addRoundedRect(rect, g.barWidth / 2, g.barWidth / 2);
        painter.fillPath(path, m_color);
    }
}

VUMeterContainer::VUMeterContainer(AudioLevelState* audioLevelState, bool isActive, QWidget* parent)
    : QWidget(parent), m_state(audioLevelState)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_meter = new VUMeterView(audioLevelState ? audioLevelState->level() : 0.0f, isActive, VUMeterView::Size::Compact,
                              Qt::white, this);
    layout->addWidget(m_meter);
    // The same 22 as the compact frame height in geometry().
    setFixedHeight(22);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (audioLevelState) {
        // With `this` as context the connection ends with the container, which matters as the
        // level state can outlive it.
        connect(audioLevelState, &AudioLevelState::levelChanged, this, [this] {
            if (m_state)
                m_meter->setAudioLevel(m_state->level());
        });
    }
}

void VUMeterContainer::setActive(bool active)
{
    m_meter->setActive(active);
}

} // namespace zelvio
