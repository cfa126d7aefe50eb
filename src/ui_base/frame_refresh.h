#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

class QWidget;

namespace zelvio::ui_base {

// Coalesces a view's redraws. However many changes are reported between two frames, the
// view redraws once, at the next frame tick, and only while it is on screen; a view that is
// hidden when told keeps the change and redraws as it is shown again, before its first
// paint. A flood of model changes therefore costs the view at most one redraw per frame.
class FrameRefresh : public QObject {
    Q_OBJECT

public:
    static constexpr int frameIntervalMs = 16;

    // `redraw` is called on the view's thread with the view alive; the refresh belongs to
    // `view` (its child) and ends with it.
    FrameRefresh(QWidget* view, std::function<void()> redraw);

    // The view's model changed: redraw at the next frame tick, or on its next showing.
    void request();
    // Whether a change waits for its redraw.
    bool isPending() const { return m_pending; }
    // Redraws now when a change waits (a caller that must read the view at once).
    void flush();
    // Redraws made so far.
    quint64 redrawCount() const { return m_redraws; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_view;
    std::function<void()> m_redraw;
    QTimer m_tick;
    bool m_pending = false;
    quint64 m_redraws = 0;
};

} // namespace zelvio::ui_base
