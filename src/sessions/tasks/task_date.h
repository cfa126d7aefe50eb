#pragma once

#include <QDateTime>
#include <compare>

namespace zelvio {

// A point in time with sub-second precision, held as seconds since 1 January 2001 00:00:00
// UTC: the form task files store. QDateTime keeps milliseconds only, which would change the
// stored numbers on every rewrite.
class TaskDate {
public:
    // Seconds between the 1970 epoch and 1 January 2001.
    static constexpr double referenceDateOffset = 978307200.0;

    constexpr TaskDate() = default;

    static constexpr TaskDate fromReferenceSeconds(double seconds) { return TaskDate(seconds); }
    static constexpr TaskDate fromUnixSeconds(double seconds) { return TaskDate(seconds - referenceDateOffset); }
    static TaskDate now();

    constexpr double referenceSeconds() const { return m_seconds; }
    constexpr double unixSeconds() const { return m_seconds + referenceDateOffset; }
    QDateTime toDateTime() const;

    friend constexpr bool operator==(TaskDate, TaskDate) = default;
    friend constexpr auto operator<=>(TaskDate, TaskDate) = default;

private:
    explicit constexpr TaskDate(double seconds) : m_seconds(seconds) { }

    double m_seconds = 0;
};

} // namespace zelvio
