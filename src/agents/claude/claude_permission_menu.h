#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace zelvio {

// Claude Code's permission prompt as its terminal shows it, read to answer by meaning: the
// menu's entries move between versions and tools (two, three or four of them, "switch to auto
// mode" among them), so an answer never relies on a fixed position.
class ClaudePermissionMenu {
public:
    struct Option {
        int number = 0;
        QString label;
    };

    enum class Answer { Deny, AllowOnce, AllowAlways };

    // The last numbered menu on the screen (entries 1, 2, ... in order), labels with their
    // wrapped continuation lines joined; empty when none is shown. `screen` is the terminal's
    // serialized contents (SGR sequences are dropped).
    static QList<Option> options(const QByteArray& screen);
    // What identifies the menu on screen (its heading line and entries); empty when none is
    // shown. The agent ignores keys for a moment after it draws a menu, so an answer waits
    // until this has stayed the same for a while.
    static QString signature(const QByteArray& screen);
    // The entry that sends a finished set of answers ("Submit answers"), if one is shown.
    static std::optional<int> submitEntry(const QByteArray& screen);

    // The keys that give `answer` on this screen. A refusal is Escape, which rejects in every
    // version and never runs the tool nor changes the mode. "Always" takes the entry that
    // keeps allowing this kind of call (never a mode switch) and falls back to allowing once;
    // allowing once takes the plain "Yes" entry, or the first entry when no menu could be read.
    static QString keys(const QByteArray& screen, Answer answer);
};

} // namespace zelvio
