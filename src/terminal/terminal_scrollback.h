#pragma once

#include "terminal/terminal_cell.h"

#include <QtGlobal>
#include <algorithm>
#include <deque>
#include <string>

namespace zelvio {

// Lines that scrolled off the top of the screen, oldest first, stored compactly: each line is
// one block holding its characters at one, two or four bytes each, its attributes as runs of
// equal cells, and any combining marks aside. Trailing blank cells are not stored.
class TerminalScrollback {
public:
    explicit TerminalScrollback(int limit) : m_limit(std::max(limit, 0)) { }

    int limit() const { return m_limit; }
    qint64 size() const { return qint64(m_lines.size()); }
    bool isEmpty() const { return m_lines.empty(); }

    // Adds a line at the newest end. When the store is full the oldest line goes: returns
    // true then. A store with no room drops every line.
    bool push(const TerminalCell* cells, int count);
    // Takes the newest line back out, its trailing blanks left off. False when empty.
    bool pop(TerminalLine& out);

    // The line at `index` (0 the oldest), its trailing blanks left off.
    void line(qint64 index, TerminalLine& out) const;
    TerminalCell cell(qint64 index, int col) const;

private:
    int m_limit;
    std::deque<std::string> m_lines;
};

// Encodes and decodes one stored line.
void encodeScrollbackLine(const TerminalCell* cells, int count, std::string& out);
void decodeScrollbackLine(const std::string& block, TerminalLine& out);

} // namespace zelvio
