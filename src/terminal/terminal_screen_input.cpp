// What the terminal sends to the program: encoded keys, typed and pasted text.

#include "terminal/terminal_screen.h"

#include "terminal/outside_text.h"

#include <QList>
#include <optional>
#include <vterm.h>

namespace zelvio {

namespace {

VTermModifier toModifier(Qt::KeyboardModifiers modifiers)
{
    int result = VTERM_MOD_NONE;
    if (modifiers & Qt::ShiftModifier)
        result |= VTERM_MOD_SHIFT;
    if (modifiers & Qt::AltModifier)
        result |= VTERM_MOD_ALT;
    if (modifiers & Qt::ControlModifier)
        result |= VTERM_MOD_CTRL;
    return VTermModifier(result);
}

std::optional<VTermKey> toVTermKey(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VTERM_KEY_ENTER;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return VTERM_KEY_TAB;
    case Qt::Key_Backspace:
        return VTERM_KEY_BACKSPACE;
    case Qt::Key_Escape:
        return VTERM_KEY_ESCAPE;
    case Qt::Key_Up:
        return VTERM_KEY_UP;
    case Qt::Key_Down:
        return VTERM_KEY_DOWN;
    case Qt::Key_Left:
        return VTERM_KEY_LEFT;
    case Qt::Key_Right:
        return VTERM_KEY_RIGHT;
    case Qt::Key_Insert:
        return VTERM_KEY_INS;
    case Qt::Key_Delete:
        return VTERM_KEY_DEL;
    case Qt::Key_Home:
        return VTERM_KEY_HOME;
    case Qt::Key_End:
        return VTERM_KEY_END;
    case Qt::Key_PageUp:
        return VTERM_KEY_PAGEUP;
    case Qt::Key_PageDown:
        return VTERM_KEY_PAGEDOWN;
    default:
        break;
    }
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12)
        return VTermKey(VTERM_KEY_FUNCTION(qtKey - Qt::Key_F1 + 1));
    return std::nullopt;
}

// What a Control chord sends where no keyboard protocol was asked for: the C0 code where the
// character has one (as xterm and VTE send them), else the character itself. libvterm
// would send CSI-u codes for most of these, which programs that never asked for them show
// as junk (";5u") or misread.
char32_t legacyControlCharacter(char32_t character)
{
    if (character >= 'a' && character <= 'z')
        return character & 0x1f;
    switch (character) {
    case ' ':
    case '@':
    case '2':
    case '`':
        return 0x00;
    case '[':
    case '3':
    case '{':
        return 0x1b;
    case '\\':
    case '4':
    case '|':
        return 0x1c;
    case ']':
    case '5':
    case '}':
        return 0x1d;
    case '^':
    case '6':
    case '~':
        return 0x1e;
    case '_':
    case '7':
    case '/':
    case '-':
        return 0x1f;
    case '8':
    case '?':
        return 0x7f;
    default:
        return character;
    }
}

// The bytes of a key that libvterm writes as a literal character, for the modifiers it would
// turn into a CSI-u code.
std::optional<QByteArray> legacyLiteralKey(int qtKey, Qt::KeyboardModifiers modifiers)
{
    const bool hasControl = modifiers & Qt::ControlModifier;
    QByteArray bytes;
    switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        bytes = "\r";
        break;
    case Qt::Key_Tab:
        if (!hasControl)
            return std::nullopt; // Shift+Tab is the back-tab sequence
        bytes = "\t";
        break;
    case Qt::Key_Backspace:
        bytes = hasControl ? "\x08" : "\x7f";
        break;
    case Qt::Key_Escape:
        bytes = "\x1b";
        break;
    default:
        return std::nullopt;
    }
    if (modifiers & Qt::AltModifier)
        bytes.prepend('\x1b');
    return bytes;
}

} // namespace

void TerminalScreen::sendBytes(const QByteArray& bytes)
{
    if (onOutput && !bytes.isEmpty())
        onOutput(bytes.constData(), size_t(bytes.size()));
}

bool TerminalScreen::sendKey(int qtKey, Qt::KeyboardModifiers modifiers, const QString& text)
{
    const VTermModifier mod = toModifier(modifiers);
    if ((modifiers & (Qt::ShiftModifier | Qt::ControlModifier)) && qtKey != Qt::Key_Backtab) {
        if (const auto literal = legacyLiteralKey(qtKey, modifiers)) {
            sendBytes(*literal);
            return true;
        }
    }
    if (const auto key = toVTermKey(qtKey)) {
        const bool isBacktab = qtKey == Qt::Key_Backtab;
        vterm_keyboard_key(m_vterm, *key, isBacktab ? VTermModifier(mod | VTERM_MOD_SHIFT) : mod);
        return true;
    }
    // With Control the text is already a control character, or empty: encode from the key.
    if ((modifiers & Qt::ControlModifier) && qtKey >= Qt::Key_Space && qtKey <= Qt::Key_AsciiTilde) {
        char32_t character = char32_t(qtKey);
        if (character >= 'A' && character <= 'Z')
            character += 'a' - 'A';
        QByteArray bytes;
        if (modifiers & Qt::AltModifier)
            bytes += '\x1b';
        bytes += char(legacyControlCharacter(character));
        sendBytes(bytes);
        return true;
    }
    bool sent = false;
    for (const char32_t character : text.toUcs4()) {
        if (character < 0x20 || character == 0x7f)
            continue;
        // Shift is already in the text; libvterm would turn Shift+Space into a CSI-u code.
        vterm_keyboard_unichar(m_vterm, character, VTermModifier(mod & ~VTERM_MOD_SHIFT));
        sent = true;
    }
    return sent;
}

void TerminalScreen::sendText(const QString& text)
{
    for (const char32_t character : text.toUcs4())
        vterm_keyboard_unichar(m_vterm, character, VTERM_MOD_NONE);
}

void TerminalScreen::paste(const QString& text)
{
    vterm_keyboard_start_paste(m_vterm);
    sendBytes(pastedTextForTerminal(text).toUtf8());
    vterm_keyboard_end_paste(m_vterm);
}

bool TerminalScreen::isBracketedPasteEnabled() const
{
    // libvterm keeps the mode to itself; it shows only in whether starting a paste sends the
    // opening mark. The probe's bytes are swallowed.
    m_isProbingOutput = true;
    m_hasProbeOutput = false;
    vterm_keyboard_start_paste(m_vterm);
    m_isProbingOutput = false;
    return m_hasProbeOutput;
}

} // namespace zelvio
