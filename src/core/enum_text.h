#pragma once

#include <QString>
#include <QStringView>
#include <array>
#include <optional>
#include <utility>

namespace zelvio {

// Enumerations whose values are stored or sent as text convert with these two: `toString`
// overloads give the exact text, `fromString<E>` accepts exactly those texts (case-sensitive)
// and nothing else. Each enumeration declares its specialisation in its own header.
template<typename E>
std::optional<E> fromString(QStringView text);

namespace detail {

template<typename E, std::size_t N>
using EnumTextTable = std::array<std::pair<E, const char*>, N>;

template<typename E, std::size_t N>
QString enumText(const EnumTextTable<E, N>& table, E value)
{
    for (const auto& [candidate, text] : table) {
        if (candidate == value)
            return QString::fromLatin1(text);
    }
    return QString();
}

template<typename E, std::size_t N>
std::optional<E> enumFromText(const EnumTextTable<E, N>& table, QStringView text)
{
    for (const auto& [candidate, raw] : table) {
        if (text == QLatin1String(raw))
            return candidate;
    }
    return std::nullopt;
}

} // namespace detail

} // namespace zelvio
