#pragma once

#include <QKeySequence>
#include <QList>
#include <QStringList>

namespace zelvio::shortcuts {

// The window's keyboard shortcuts, named once: the menus bind them and the tips page shows
// them, so the page never lists a key that does something else.
inline QKeySequence nextSession()
{
    return QKeySequence(Qt::CTRL | Qt::Key_Tab);
}

inline QKeySequence previousSession()
{
    return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab);
}

// Every chord that means previousSession(): X11 reports Shift+Tab as the back-tab key with
// Shift already spent on it, so Control+Shift+Tab arrives as Control+Backtab.
inline QList<QKeySequence> previousSessionChords()
{
    return { previousSession(), QKeySequence(Qt::CTRL | Qt::Key_Backtab) };
}

// Ctrl+Q quits on this desktop; closing a session takes the terminal's close-tab key.
inline QKeySequence closeSession()
{
    return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W);
}

inline QKeySequence newSession()
{
    return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T);
}

inline QKeySequence settings()
{
    return QKeySequence(Qt::CTRL | Qt::Key_Comma);
}

// The session tabs in the tab bar's order: Ctrl+1 the agent, Ctrl+2 the shell, Ctrl+3 the
// tasks, Ctrl+4 the git changes.
inline QKeySequence sessionTab(int position)
{
    return QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + position));
}

inline QKeySequence toggleAgentChat()
{
    return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_J);
}

inline QKeySequence toggleVoiceMode()
{
    return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M);
}

// A terminal keeps Tab for its shell: this key takes the focus out of it, to the sidebar,
// from where Tab walks the window again.
inline QKeySequence focusSidebar()
{
    return QKeySequence(Qt::CTRL | Qt::Key_F6);
}

// The key caps of a one-chord shortcut: "⌃" for Control, "⇧" for Shift, "⌥" for Alt, then
// the key's own name ("Tab" also for the back-tab that Shift+Tab reports).
inline QStringList keyCaps(const QKeySequence& sequence)
{
    QStringList caps;
    if (sequence.isEmpty())
        return caps;
    const QKeyCombination chord = sequence[0];
    const Qt::KeyboardModifiers modifiers = chord.keyboardModifiers();
    if (modifiers & Qt::ControlModifier)
        caps << QStringLiteral("\u2303");
    if (modifiers & Qt::AltModifier)
        caps << QStringLiteral("\u2325");
    if (modifiers & Qt::ShiftModifier)
        caps << QStringLiteral("\u21E7");
    const Qt::Key key = chord.key();
    caps << (key == Qt::Key_Backtab ? QStringLiteral("Tab") : QKeySequence(key).toString(QKeySequence::PortableText));
    return caps;
}

} // namespace zelvio::shortcuts
