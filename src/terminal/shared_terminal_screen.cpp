#include "terminal/shared_terminal_screen.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <algorithm>

namespace zelvio {

SharedTerminalScreen::SharedTerminalScreen(int rows, int cols) : m_screen(rows, cols)
{
    // Called only inside feed() and send(), with the lock held.
    m_screen.onOutput = [this](const char* bytes, size_t length) {
        if (m_sink)
            m_sink->append(bytes, qsizetype(length));
    };
    m_screen.onBell = [this] { m_hasRungInFeed = true; };
}

QByteArray SharedTerminalScreen::feed(const char* bytes, size_t length)
{
    const Locked locked = lock();
    return feedLocked(bytes, length);
}

QByteArray SharedTerminalScreen::feedFromReader(const char* bytes, size_t length, const std::function<void()>& enqueue)
{
    std::unique_lock pendingLock(m_pendingMutex);
    if (!m_isInterpretedByReader || m_pendingStart < m_pending.size()) {
        m_pending.append(bytes, qsizetype(length));
        enqueue();
        return {};
    }
    // Output that waits from now on comes after this: the screen is locked first.
    const Locked locked = lock();
    pendingLock.unlock();
    const QByteArray answers = feedLocked(bytes, length);
    enqueue();
    return answers;
}

QByteArray SharedTerminalScreen::interpretPending(qsizetype length)
{
    std::unique_lock pendingLock(m_pendingMutex);
    const QByteArray bytes = takePending(length);
    if (bytes.isEmpty())
        return {};
    // The screen is locked before the waiting output is let go, so the reader cannot
    // interpret newer output first; it may add to the waiting output meanwhile.
    const Locked locked = lock();
    pendingLock.unlock();
    return feedLocked(bytes.constData(), size_t(bytes.size()));
}

QByteArray SharedTerminalScreen::catchUp(const std::function<QByteArray()>& takeUndelivered,
                                         const std::function<void(const TerminalScreen&)>& read, QByteArray* answers)
{
    std::lock_guard pendingLock(m_pendingMutex);
    const Locked locked = lock();
    const QByteArray taken = takeUndelivered();
    const QByteArray bytes = takePending(m_pending.size());
    *answers = bytes.isEmpty() ? QByteArray() : feedLocked(bytes.constData(), size_t(bytes.size()));
    read(*locked);
    return taken;
}

QByteArray SharedTerminalScreen::takePending(qsizetype length)
{
    const qsizetype count = std::min(length, m_pending.size() - m_pendingStart);
    if (count <= 0)
        return {};
    const QByteArray bytes = m_pending.mid(m_pendingStart, count);
    m_pendingStart += count;
    // Taken from the front without moving the rest at each step.
    if (m_pendingStart == m_pending.size()) {
        m_pending.resize(0);
        m_pendingStart = 0;
    } else if (m_pendingStart > 256 * 1024) {
        m_pending.remove(0, m_pendingStart);
        m_pendingStart = 0;
    }
    return bytes;
}

void SharedTerminalScreen::setInterpretedByReader(bool isInterpretedByReader)
{
    std::lock_guard pendingLock(m_pendingMutex);
    m_isInterpretedByReader = isInterpretedByReader;
}

void SharedTerminalScreen::dropPending()
{
    std::lock_guard pendingLock(m_pendingMutex);
    m_pending.clear();
    m_pendingStart = 0;
}

QByteArray SharedTerminalScreen::feedLocked(const char* bytes, size_t length)
{
    QByteArray answers;
    QByteArray* const previous = std::exchange(m_sink, &answers);
    m_screen.feed(bytes, length);
    m_sink = previous;
    const RowDamage damage = m_screen.takeDamage();
    const bool hasRung = std::exchange(m_hasRungInFeed, false);
    std::lock_guard changesLock(m_changesMutex);
    if (!damage.isEmpty())
        m_changes.merge(damage);
    m_hasRung = m_hasRung || hasRung;
    // The watcher cannot go meanwhile: it clears itself under this lock first, and a call
    // posted to it is dropped with it. On its own thread it takes the changes itself.
    if (!m_isChangePosted && m_watcher && (!m_changes.isEmpty() || m_hasRung)
        && QThread::currentThread() != m_watcher->thread()) {
        m_isChangePosted = true;
        QMetaObject::invokeMethod(m_watcher, m_onChanged, Qt::QueuedConnection);
    }
    return answers;
}

void SharedTerminalScreen::setWatcher(QObject* watcher, std::function<void()> onChanged)
{
    std::lock_guard changesLock(m_changesMutex);
    m_watcher = watcher;
    m_onChanged = std::move(onChanged);
    m_isChangePosted = false;
}

RowDamage SharedTerminalScreen::takeChanges(bool* hasRung)
{
    std::lock_guard changesLock(m_changesMutex);
    m_isChangePosted = false;
    if (hasRung)
        *hasRung = std::exchange(m_hasRung, false);
    return std::exchange(m_changes, RowDamage());
}

} // namespace zelvio
