#pragma once

#include "sessions/session_scheduler.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>

namespace zelvio {

class TerminalProvider;

// Types outside text (a prompt, a transcript, a task) into a terminal and presses Return once
// the text shows on its screen.
//
// Texts are typed one after the other, each once the previous one's Return went. A program
// that waits for its keys (an agent) gets its text only once it reads them itself, which it
// shows by enabling bracketed paste: before that the terminal's line discipline takes them
// and the Return ends a line the program never sees as one. Nothing is typed and no Return
// pressed while a permission answer is awaited, where keys would pick a menu entry and a
// Return would approve. A Return is given up when its text never shows within the ceiling;
// a program that never shows it reads its keys gets the text as it is after the ceiling.
//
// Main thread only; delayed work is held by this object and ends with it.
class TerminalTyping : public QObject {
    Q_OBJECT

public:
    // The terminal must outlive this object.
    explicit TerminalTyping(TerminalProvider& terminal, QObject* parent = nullptr);

    // The name the log gives the terminal's session.
    void setName(const QString& name) { m_name = name; }
    // How long typed text may take to show, and how long text waits for a program that
    // waits for its keys to show it reads them.
    void setCeiling(std::chrono::milliseconds ceiling) { m_ceiling = ceiling; }
    void setScheduler(ScheduleFunction scheduler) { m_schedule = std::move(scheduler); }
    // Whether the program reads its keys itself once it runs (an agent), so that text waits
    // for it to show that it does.
    void setWaitsForKeyReading(bool waits) { m_waitsForKeyReading = waits; }
    // Whether a permission answer is awaited now.
    std::function<bool()> isWaitingPermission;

    // Queues the text; it is typed once everything before it went.
    void type(const QString& text);
    // A new run of the program is on its way: a wait armed for an earlier run counts for
    // nothing.
    void programStarting();
    // The program runs now: it has a new chance to show that it reads its keys.
    void programStarted();
    // The terminal drew new output, or the permission state may have changed: the typed
    // text may show now, or held text may go.
    void outputShown();
    void permissionStateChanged();
    // Forgets the queue and the text whose Return is awaited.
    void drop();

    bool hasPendingText() const { return m_typed || !m_queue.empty(); }

private:
    // Typed text whose Return waits for the text to show.
    struct TypedText {
        // The end of the text as the screen shows it, without blanks.
        QString tail;
        // How often the screen showed the tail and a collapsed paste before the text went out.
        qsizetype tailsBefore = 0;
        qsizetype pasteMarksBefore = 0;
        quint64 number = 0;
    };

    void typeNext();
    void armTypingCeiling(quint64 number);
    void armKeyWaitCeiling();
    void queueCheck();
    void check();
    bool hasTypedTextShown() const;
    bool waitsForPermission() const { return isWaitingPermission && isWaitingPermission(); }

    TerminalProvider& m_terminal;
    QString m_name;
    std::chrono::milliseconds m_ceiling { 30000 };
    ScheduleFunction m_schedule = timerScheduler();
    bool m_waitsForKeyReading = false;
    std::deque<QString> m_queue;
    std::optional<TypedText> m_typed;
    quint64 m_typedNumber = 0;
    // Counts runs of the program, so that a key wait armed for an earlier one does nothing.
    quint64 m_runNumber = 0;
    // Waiting for the program to read its keys itself: armed while text waits for it, given
    // up (for this run of the program) once the wait passed the ceiling.
    bool m_isKeyWaitArmed = false;
    bool m_isKeyWaitGivenUp = false;
    bool m_isCheckQueued = false;
};

} // namespace zelvio
