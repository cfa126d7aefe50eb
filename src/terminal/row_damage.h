#pragma once

#include <QtGlobal>
#include <utility>
#include <vector>

namespace zelvio {

// Rows to redraw, by stable row number: a few separate ranges, so a status line at the top
// and output at the bottom do not repaint everything between them.
class RowDamage {
public:
    // Beyond this many separate ranges they are joined into one.
    static constexpr size_t kMaxRanges = 8;

    void add(qint64 first, qint64 end);
    void merge(const RowDamage& other);
    void markAll() { m_isAll = true; }

    bool isAll() const { return m_isAll; }
    bool isEmpty() const { return !m_isAll && m_ranges.empty(); }
    // Sorted, neither overlapping nor touching: [first, end) each.
    const std::vector<std::pair<qint64, qint64>>& ranges() const { return m_ranges; }

private:
    std::vector<std::pair<qint64, qint64>> m_ranges;
    bool m_isAll = false;
};

} // namespace zelvio
