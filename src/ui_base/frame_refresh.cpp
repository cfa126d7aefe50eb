/*
 * Merges change reports into single redraws. request() marks a change and starts a one-shot tick;
 * the tick, the view's Show event or a direct call then ends in flush().
 */
#include "ui_base/frame_refresh.h"

#include <QEvent>
#include <QWidget>

namespace zelvio::ui_base {

FrameRefresh::FrameRefresh(QWidget* view, std::function<void()> redraw)
    : QObject(view)
    , m_view(view)
    , m_redraw(std::move(redraw))
{
    m_tick.setSingleShot(true);
    m_tick.setInterval(frameIntervalMs);
    connect(&m_tick, &QTimer::timeout, this, &FrameRefresh::flush);
    view->installEventFilter(this);
}

void FrameRefresh::request()
{
    m_pending = true;
    // A hidden view waits for its Show event; a running tick already covers this change.
    if (m_view->isVisible() && !m_tick.isActive())
        m_tick.start();
}

void FrameRefresh::flush()
{
    m_tick.stop();
    if (!m_pending)
        return;
    // Cleared before the redraw, so a request made from inside the callback stays pending and gets
    // its own tick.
    m_pending = false;
    ++m_redraws;
    m_redraw();
}

bool FrameRefresh::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view && event->type() == QEvent::Show)
        flush();
    return QObject::eventFilter(watched, event);
}

} // namespace zelvio::ui_base
