#pragma once

#include "terminal/row_damage.h"
#include "terminal/terminal_screen.h"

#include <QByteArray>
#include <utility>
#include <functional>
#include <mutex>

class QObject;

namespace zelvio {

// A TerminalScreen shared between the thread that reads the child's output and the main
// thread, whose view draws it and sends keys through it. Every use holds the screen's lock
// (recursive: the view's helpers lock again), held by the reader for one read's worth of
// output at most.
//
// Output is interpreted where it costs the shown session nothing: while the view is hidden,
// by the reader as it reads (so a hidden flood takes no time of the main thread, and queries
// are answered whatever the main thread does); while it is shown, on the main thread as the
// output is delivered there, so reading and interpreting overlap. Output left to the main
// thread waits here, under a lock of its own that the reader holds only to add to it; the
// reader interprets again only once none waits, so every byte is interpreted once, in order.
// Locks are taken in the order: waiting output, screen, changes, then whatever `enqueue`
// takes; the changes have a lock of their own, so taking them never waits for the reader.
//
// The screen's changes and bells collect here; the watcher hears of them by a queued call on
// its own thread, one at a time: the next one is posted once it took the last.
class SharedTerminalScreen {
public:
    SharedTerminalScreen(int rows, int cols);

    SharedTerminalScreen(const SharedTerminalScreen&) = delete;
    SharedTerminalScreen& operator=(const SharedTerminalScreen&) = delete;

    // The screen held locked while this lives.
    class Locked {
    public:
        explicit Locked(SharedTerminalScreen& shared) : m_lock(shared.m_mutex), m_screen(shared.m_screen) { }
        TerminalScreen* operator->() const { return &m_screen; }
        TerminalScreen& operator*() const { return m_screen; }

    private:
        std::unique_lock<std::recursive_mutex> m_lock;
        TerminalScreen& m_screen;
    };
    Locked lock() { return Locked(*this); }

    // Interprets output at once, on any thread (off the watcher's thread, the watcher hears
    // of the changes; on it, it takes them itself). Returns the terminal's answers to the
    // queries in it (device attributes, cursor reports), for the child's input.
    QByteArray feed(const char* bytes, size_t length);

    // Output as the reader reads it: interpreted at once while the reader interprets, else
    // kept for interpretPending(). `enqueue`, which hands the bytes on for delivery, runs
    // under the locks too. Returns the answers to queries, as feed().
    QByteArray feedFromReader(const char* bytes, size_t length, const std::function<void()>& enqueue);
    // Interprets up to `length` bytes of the output kept for the main thread. Not with the
    // screen locked.
    QByteArray interpretPending(qsizetype length);
    // With the reader held off: `takeUndelivered` takes what was enqueued and not delivered,
    // all kept output is interpreted, and `read` reads the screen as it is then. Returns what
    // was taken; `answers` gets the answers to queries. Not with the screen locked.
    QByteArray catchUp(const std::function<QByteArray()>& takeUndelivered,
                       const std::function<void(const TerminalScreen&)>& read, QByteArray* answers);
    // Whether the reader interprets what it reads (the view is hidden).
    void setInterpretedByReader(bool isInterpretedByReader);
    // Forgets kept output: a new child starts.
    void dropPending();

    // Runs `work` on the locked screen and returns what the screen sent the child meanwhile
    // (encoded keys, pastes).
    template<typename Work>
    QByteArray send(Work&& work)
    {
        const Locked locked = lock();
        QByteArray sent;
        QByteArray* const previous = std::exchange(m_sink, &sent);
        work(*locked);
        m_sink = previous;
        return sent;
    }

    // Who hears of changes, and the call (on the watcher's thread) that tells it. Set on the
    // watcher's thread; nullptr before it goes.
    void setWatcher(QObject* watcher, std::function<void()> onChanged);

    // The rows changed since the last call, and whether the bell rang meanwhile.
    RowDamage takeChanges(bool* hasRung);

private:
    QByteArray feedLocked(const char* bytes, size_t length);

    // Up to `length` bytes of the waiting output, taken from it; m_pendingMutex held.
    QByteArray takePending(qsizetype length);

    std::mutex m_pendingMutex;
    std::recursive_mutex m_mutex;
    TerminalScreen m_screen;
    bool m_isInterpretedByReader = true; // with m_pending, under m_pendingMutex
    QByteArray m_pending; // from m_pendingStart on, left to the main thread
    qsizetype m_pendingStart = 0;
    QByteArray* m_sink = nullptr;
    bool m_hasRungInFeed = false; // under the screen's lock
    std::mutex m_changesMutex; // for the changes and the watcher
    RowDamage m_changes;
    bool m_hasRung = false;
    bool m_isChangePosted = false;
    QObject* m_watcher = nullptr;
    std::function<void()> m_onChanged;
};

} // namespace zelvio
