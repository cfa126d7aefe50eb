/*
 * Keeps the row ranges sorted and apart by folding each new range into those it meets, and lets
 * one set absorb another.
 */
#include "terminal/row_damage.h"

#include <algorithm>

namespace zelvio {

void RowDamage::add(qint64 first, qint64 end)
{
    if (first >= end || m_isAll)
        return;
    // Insert in order, then swallow every range that overlaps or touches the new one.
    auto it = std::lower_bound(m_ranges.begin(), m_ranges.end(), std::make_pair(first, end));
    // Only the range just before can still reach back to `first`: with [0, 5) stored, adding [5,
    // 8) steps back and gives [0, 8).
    if (it != m_ranges.begin() && std::prev(it)->second >= first)
        --it;
    auto last = it;
    while (last != m_ranges.end() && last->first <= end) {
        first = std::min(first, last->first);
        end = std::max(end, last->second);
        ++last;
    }
    it = m_ranges.erase(it, last);
    m_ranges.insert(it, { first, end });
    if (m_ranges.size() > kMaxRanges) {
        const std::pair<qint64, qint64> band { m_ranges.front().first, m_ranges.back().second };
        m_ranges.assign(1, band);
    }
}

void RowDamage::merge(const RowDamage& other)
{
    if (other.m_isAll)
        m_isAll = true;
    // Once everything is marked, separate ranges add nothing, so they go.
    if (m_isAll) {
        m_ranges.clear();
        return;
    }
    for (const auto& [first, end] : other.m_ranges)
        add(first, end);
}

} // namespace zelvio
