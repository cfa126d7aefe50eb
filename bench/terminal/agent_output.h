#pragma once

#include <QByteArray>
#include <random>

namespace zelvio::bench {

// Output shaped like a coding agent's: prose and code in colours (16, 256 and true colour),
// bold and dim text, box-drawing and symbol characters, and a status line redrawn in place
// with cursor moves and line erases.
inline QByteArray makeAgentOutput(qsizetype size)
{
    std::mt19937 random(42);
    const char* words[] = { "the", "function", "returns", "a", "value", "when", "config", "file", "is", "missing",
                            "update", "tests", "for", "session", "terminal", "render", "cache", "retry", "parse" };
    const char* symbols[] = { "\xe2\x97\x8f", "\xe2\x9c\x93", "\xe2\x94\x80", "\xe2\x94\x82", "\xe2\x80\xa2" };
    QByteArray out;
    out.reserve(size + 4096);
    int line = 0;
    while (out.size() < size) {
        ++line;
        switch (line % 7) {
        case 0: // status line redrawn in place
            out += "\x1b[2K\r\x1b[38;5;208m" + QByteArray(symbols[line % 5]) + " Working\xe2\x80\xa6 ("
                + QByteArray::number(line % 60) + "s)\x1b[0m\x1b[1A\x1b[2K\r";
            break;
        case 1:
            out += "\x1b[1m\x1b[38;2;215;119;87m" + QByteArray(symbols[0]) + "\x1b[0m \x1b[1mUpdate\x1b[22m(src/file_"
                + QByteArray::number(line) + ".cpp)\r\n";
            break;
        case 2:
            out += "  \x1b[2m\xe2\x8e\xbf\x1b[22m  \x1b[32m+ added line " + QByteArray::number(line) + "\x1b[39m\r\n";
            break;
        default: {
            const int count = 6 + int(random() % 14);
            out += "  ";
            for (int i = 0; i < count; ++i) {
                if (random() % 9 == 0)
                    out += "\x1b[36m" + QByteArray(words[random() % 19]) + "\x1b[39m ";
                else
                    out += QByteArray(words[random() % 19]) + ' ';
            }
            out += "\r\n";
        }
        }
    }
    return out;
}

} // namespace zelvio::bench
