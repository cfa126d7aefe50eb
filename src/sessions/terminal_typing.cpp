#include "sessions/terminal_typing.h"

#include "core/log_categories.h"
#include "terminal/outside_text.h"
#include "sessions/terminal_provider.h"

#include <QTimer>

namespace zelvio {

namespace {

// How much of the end of a typed text must show before its Return goes: enough not to be
// found by chance elsewhere on the screen.
constexpr qsizetype typedTailLength = 16;

// Agents show a long or many-line paste collapsed ("[Pasted text #1 +12 lines]",
// "[Pasted ~3 lines]") instead of its text.
const QString collapsedPasteMark = QStringLiteral("[Pasted");

const QString pasteStart = QStringLiteral("\x1b[200~");
const QString pasteEnd = QStringLiteral("\x1b[201~");

// Text without blanks and box-drawing characters: a line the program wrapped, or drew inside
// a frame, reads as it was typed.
QString compactText(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (c.isSpace() || (c.unicode() >= 0x2500 && c.unicode() <= 0x257f))
            continue;
        result += c;
    }
    return result;
}

} // namespace

TerminalTyping::TerminalTyping(TerminalProvider& terminal, QObject* parent)
    : QObject(parent)
    , m_terminal(terminal)
{
}

void TerminalTyping::type(const QString& text)
{
    m_queue.push_back(text);
    typeNext();
}

void TerminalTyping::programStarting()
{
    ++m_runNumber;
}

void TerminalTyping::programStarted()
{
    m_isKeyWaitGivenUp = false;
}

void TerminalTyping::outputShown()
{
    if (hasPendingText())
        queueCheck();
}

void TerminalTyping::permissionStateChanged()
{
    if (hasPendingText())
        queueCheck();
}

void TerminalTyping::drop()
{
    if (hasPendingText())
        qCDebug(lcZelvioSession, "Dropped %zu text(s) waiting to be typed", m_queue.size() + (m_typed ? 1 : 0));
    m_queue.clear();
    m_typed.reset();
}

void TerminalTyping::typeNext()
{
    if (m_typed || m_queue.empty())
        return;
    const bool isPasteEnabled = m_terminal.isBracketedPasteEnabled();
    // Until the program reads its keys itself, the terminal's line discipline takes them: the
    // text shows, but the Return ends a line the program never sees as one. Its output says
    // when it is ready.
    // A program that never shows it does (an older or another one) still gets the text
    // after the ceiling, as it is, rather than never.
    if (m_waitsForKeyReading && !isPasteEnabled && !m_isKeyWaitGivenUp) {
        armKeyWaitCeiling();
        return;
    }
    // Keys typed into a permission menu would pick one of its entries.
    if (waitsForPermission())
        return;
    const QString typed = outsideTextForTerminal(m_queue.front(), isPasteEnabled);
    m_queue.pop_front();
    const QString shown = isPasteEnabled ? typed.sliced(pasteStart.size(), typed.size() - pasteStart.size() - pasteEnd.size())
                                         : typed;
    const QString screen = compactText(m_terminal.screenText());
    TypedText typedText;
    typedText.tail = compactText(shown).right(typedTailLength);
    typedText.tailsBefore = typedText.tail.isEmpty() ? 0 : screen.count(typedText.tail);
    typedText.pasteMarksBefore = screen.count(collapsedPasteMark);
    typedText.number = ++m_typedNumber;
    m_typed = typedText;
    m_terminal.sendInput(typed);
    armTypingCeiling(typedText.number);
    // Text without anything to see has nothing to wait for.
    if (typedText.tail.isEmpty())
        queueCheck();
}

void TerminalTyping::armKeyWaitCeiling()
{
    if (m_isKeyWaitArmed)
        return;
    m_isKeyWaitArmed = true;
    const quint64 run = m_runNumber;
    m_schedule(m_ceiling, this, [this, run] {
        m_isKeyWaitArmed = false;
        if (run != m_runNumber || m_queue.empty() || m_terminal.isBracketedPasteEnabled())
            return;
        qCWarning(lcZelvioSession, "The agent of %s never showed that it reads its keys; typing the text as it is",
                  qPrintable(m_name));
        m_isKeyWaitGivenUp = true;
        typeNext();
    });
}

void TerminalTyping::armTypingCeiling(quint64 number)
{
    m_schedule(m_ceiling, this, [this, number] {
        if (!m_typed || m_typed->number != number)
            return;
        // Shown, and held only by a permission question: the Return goes once it is answered.
        if (hasTypedTextShown()) {
            armTypingCeiling(number);
            return;
        }
        qCWarning(lcZelvioSession, "Typed text did not show in the terminal of %s; Return not pressed", qPrintable(m_name));
        m_typed.reset();
        typeNext();
    });
}

void TerminalTyping::queueCheck()
{
    if (m_isCheckQueued)
        return;
    m_isCheckQueued = true;
    // Once per pass of the event loop, however many pieces of output came.
    QTimer::singleShot(0, this, [this] {
        m_isCheckQueued = false;
        check();
    });
}

void TerminalTyping::check()
{
    if (m_typed) {
        if (!hasTypedTextShown())
            return;
        // On a permission menu the Return would approve.
        if (waitsForPermission())
            return;
        m_typed.reset();
        m_terminal.sendInput(QStringLiteral("\r"));
    }
    typeNext();
}

bool TerminalTyping::hasTypedTextShown() const
{
    if (m_typed->tail.isEmpty())
        return true;
    const QString screen = compactText(m_terminal.screenText());
    return screen.count(m_typed->tail) > m_typed->tailsBefore || screen.count(collapsedPasteMark) > m_typed->pasteMarksBefore;
}

} // namespace zelvio
