/*
 * Packs rows of terminal cells into byte blocks and unpacks them again, for a bounded queue with
 * the oldest line at the front. Encoding first measures the line, which fixes the header and the
 * block's exact size, then writes the sections in the order LineView later computes their offsets
 * from. Any change to the layout must therefore be made in the encoder and in LineView together.
 * Whole-line reads rebuild every stored cell, while a single-cell read looks into the block
 * directly, and both share LineView for runs and characters.
 */
#include "terminal/terminal_scrollback.h"

#include <cstdint>
#include <cstring>

namespace zelvio {

namespace {

// A stored line: this header, the attribute runs, one code per cell, then the cells that
// carry combining marks. Codes are the cell's base character; 0 a cell never written.
struct LineHeader {
    uint16_t cellCount;
    uint16_t runCount;
    uint16_t extraCount;
    // Bytes per code: 1, 2 or 4, the same for the whole line so that a column's code is found by
    // multiplication.
    uint8_t codeSize;
    uint8_t reserved;
};

// Packed without padding, so entries can start at unaligned addresses: after one run of 14 bytes,
// the codes begin at byte 8 + 14 = 22. That is why fields are copied with memcpy instead of read
// through a cast pointer.
constexpr size_t kRunSize = sizeof(uint16_t) + sizeof(TerminalAttributes);
constexpr size_t kExtraSize = sizeof(uint16_t) + 3 * sizeof(char32_t);

// The all-ones value of the code size marks a column covered by the wide character to its left.
char32_t continuationCode(int codeSize)
{
    return codeSize == 2 ? 0xFFFF : 0xFFFFFFFF;
}

// Points into the block without owning it, so the block must outlive the view and stay unmodified.
// It must come from encodeScrollbackLine, as the header's counts are taken as they are.
struct LineView {
    LineHeader header;
    const char* runs;
    const char* codes;
    const char* extras;

    explicit LineView(const std::string& block)
    {
        std::memcpy(&header, block.data(), sizeof header);
        runs = block.data() + sizeof header;
        codes = runs + header.runCount * kRunSize;
        extras = codes + size_t(header.cellCount) * header.codeSize;
    }

    char32_t code(int col) const
    {
        switch (header.codeSize) {
        case 1:
            return static_cast<unsigned char>(codes[col]);
        case 2: {
            uint16_t value;
            std::memcpy(&value, codes + col * 2, 2);
            return value;
        }
        default: {
            char32_t value;
            std::memcpy(&value, codes + col * 4, 4);
            return value;
        }
        }
    }

    uint16_t runStart(int run) const
    {
        uint16_t start;
        std::memcpy(&start, runs + run * kRunSize, sizeof start);
        return start;
    }

    TerminalAttributes runAttributes(int run) const
    {
        TerminalAttributes attributes;
        std::memcpy(&attributes, runs + run * kRunSize + sizeof(uint16_t), sizeof attributes);
        return attributes;
    }

    bool isContinuation(int col) const
    {
        // The encoder picks one-byte codes only for lines without continuations, so 0xFF there is
        // an ordinary character.
        return header.codeSize > 1 && code(col) == continuationCode(header.codeSize);
    }

    // The cell's base, width and characters; attributes are the caller's.
    void fillCharacters(int col, TerminalCell& cell) const
    {
        if (isContinuation(col)) {
            cell.characters[0] = TerminalCell::kWideContinuation;
            cell.width = 0;
            return;
        }
        cell.characters[0] = code(col);
        int width = 1;
        // Width is not stored but counted from the markers that follow: codes 0x4E2D, 0xFFFF give
        // width 2 at the first column and 0 at the second.
        while (col + width < header.cellCount && isContinuation(col + width))
            ++width;
        cell.width = uint8_t(std::min(width, 255));
    }
};

bool sameAttributes(const TerminalAttributes& a, const TerminalAttributes& b)
{
    // The struct has no padding: one compare instead of one per member.
    static_assert(sizeof(TerminalAttributes) == 12);
    // memcmp would compare padding too, so a member that introduced some could split equal cells
    // into separate runs.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

void encodeScrollbackLine(const TerminalCell* cells, int count, std::string& out)
{
    // Each cell adds at most one run and one extra, so this bound keeps all three header counts
    // and every column number within 16 bits.
    count = std::clamp(count, 0, 0xFFFF);
    while (count > 0 && cells[count - 1].isBlank())
        --count;
    LineHeader header {};
    header.cellCount = uint16_t(count);
    bool hasContinuation = false;
    char32_t largest = 0;
    for (int col = 0; col < count; ++col) {
        const TerminalCell& cell = cells[col];
        if (cell.isContinuation())
            hasContinuation = true;
        else
            largest = std::max(largest, cell.base());
        if (cell.characters[1] != 0)
            ++header.extraCount;
        // The write loop below must start runs on the same condition, or it would not fill exactly
        // the space reserved here.
        if (col == 0 || !sameAttributes(cell.attributes, cells[col - 1].attributes))
            ++header.runCount;
    }
    // Two-byte codes stop below 0xFFFF because that value is the marker. A plain line up to 0xE9
    // takes one byte per cell, one with a wide 0x4E2D takes two, and one with 0x1F600 takes four.
    header.codeSize = !hasContinuation && largest < 0x100 ? 1 : largest < 0xFFFF ? 2 : 4;

    out.resize(sizeof header + header.runCount * kRunSize + size_t(count) * header.codeSize
               + header.extraCount * kExtraSize);
    char* write = out.data();
    std::memcpy(write, &header, sizeof header);
    write += sizeof header;
    for (int col = 0; col < count; ++col) {
        if (col != 0 && sameAttributes(cells[col].attributes, cells[col - 1].attributes))
            continue;
        const uint16_t start = uint16_t(col);
        std::memcpy(write, &start, sizeof start);
        std::memcpy(write + sizeof start, &cells[col].attributes, sizeof(TerminalAttributes));
        write += kRunSize;
    }
    if (header.codeSize == 1) {
        for (int col = 0; col < count; ++col)
            *write++ = char(cells[col].base());
    } else {
        for (int col = 0; col < count; ++col) {
            const char32_t code = cells[col].isContinuation() ? continuationCode(header.codeSize) : cells[col].base();
            if (header.codeSize == 2) {
                const uint16_t value = uint16_t(code);
                std::memcpy(write, &value, 2);
            } else {
                std::memcpy(write, &code, 4);
            }
            write += header.codeSize;
        }
    }
    // The count test spares lines without combining marks a second scan.
    for (int col = 0; col < count && header.extraCount > 0; ++col) {
        if (cells[col].characters[1] == 0)
            continue;
        const uint16_t at = uint16_t(col);
        std::memcpy(write, &at, sizeof at);
        std::memcpy(write + sizeof at, &cells[col].characters[1], 3 * sizeof(char32_t));
        write += kExtraSize;
    }
}

void decodeScrollbackLine(const std::string& block, TerminalLine& out)
{
    const LineView view(block);
    const int count = view.header.cellCount;
    out.assign(size_t(count), TerminalCell());
    for (int run = 0; run < view.header.runCount; ++run) {
        // A run stores only its start, so it ends where the next begins, and the last reaches the
        // end of the line.
        const int end = run + 1 < view.header.runCount ? view.runStart(run + 1) : count;
        const TerminalAttributes attributes = view.runAttributes(run);
        for (int col = view.runStart(run); col < end && col < count; ++col)
            out[size_t(col)].attributes = attributes;
    }
    for (int col = 0; col < count; ++col)
        view.fillCharacters(col, out[size_t(col)]);
    for (int extra = 0; extra < view.header.extraCount; ++extra) {
        const char* entry = view.extras + extra * kExtraSize;
        uint16_t col;
        std::memcpy(&col, entry, sizeof col);
        if (col < count)
            std::memcpy(&out[col].characters[1], entry + sizeof col, 3 * sizeof(char32_t));
    }
}

bool TerminalScrollback::push(const TerminalCell* cells, int count)
{
    if (m_limit == 0)
        return true;
    // Below the limit nothing is dropped and existing indexes stay valid; past this branch, every
    // remaining line moves down by one index.
    if (qint64(m_lines.size()) < m_limit) {
        m_lines.emplace_back();
        encodeScrollbackLine(cells, count, m_lines.back());
        return false;
    }
    // Reuse the oldest line's storage for the newest.
    std::string recycled = std::move(m_lines.front());
    m_lines.pop_front();
    encodeScrollbackLine(cells, count, recycled);
    m_lines.push_back(std::move(recycled));
    return true;
}

bool TerminalScrollback::pop(TerminalLine& out)
{
    if (m_lines.empty())
        return false;
    // Decoding reads from the block, so it has to come before the removal.
    decodeScrollbackLine(m_lines.back(), out);
    m_lines.pop_back();
    return true;
}

void TerminalScrollback::line(qint64 index, TerminalLine& out) const
{
    if (index < 0 || index >= size()) {
        out.clear();
        return;
    }
    decodeScrollbackLine(m_lines[size_t(index)], out);
}

TerminalCell TerminalScrollback::cell(qint64 index, int col) const
{
    if (index < 0 || index >= size() || col < 0)
        return {};
    const LineView view(m_lines[size_t(index)]);
    // Trailing blanks were trimmed on encoding, so a column past the stored cells reads as a
    // default cell.
    if (col >= view.header.cellCount)
        return {};
    TerminalCell cell;
    // Runs are in column order, so the first start at or below the column, searching from the end,
    // is the one covering it: with starts 0, 10 and 20, column 12 belongs to the run at 10.
    for (int run = view.header.runCount - 1; run >= 0; --run) {
        if (view.runStart(run) <= col) {
            cell.attributes = view.runAttributes(run);
            break;
        }
    }
    view.fillCharacters(col, cell);
    for (int extra = 0; extra < view.header.extraCount; ++extra) {
        const char* entry = view.extras + extra * kExtraSize;
        uint16_t at;
        std::memcpy(&at, entry, sizeof at);
        if (at == col)
            std::memcpy(&cell.characters[1], entry + sizeof at, 3 * sizeof(char32_t));
    }
    return cell;
}

} // namespace zelvio
