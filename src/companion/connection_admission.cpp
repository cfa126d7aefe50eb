#include "companion/connection_admission.h"

#include <algorithm>

namespace zelvio {

namespace {

std::optional<ConnectionId> oldestOf(const QHash<ConnectionId, QString>& held, const QString& address)
{
    std::optional<ConnectionId> oldest;
    for (auto it = held.cbegin(); it != held.cend(); ++it) {
        if (it.value() == address && (!oldest || it.key() < *oldest))
            oldest = it.key();
    }
    return oldest;
}

} // namespace

Admission admitConnection(const QHash<ConnectionId, QString>& held, const QString& address,
                          int maxTotal, int maxPerAddress)
{
    if (maxTotal <= 0 || maxPerAddress <= 0)
        return {};
    QHash<QString, int> perAddress;
    for (const QString& holder : held)
        ++perAddress[holder];
    const int mine = perAddress.value(address);
    if (mine >= maxPerAddress)
        return { true, oldestOf(held, address) };
    if (held.size() < maxTotal)
        return { true, std::nullopt };

    // The table is full: the address holding the most gives way, if it holds more than the
    // newcomer's; among equals, the one whose connection has waited longest.
    std::optional<ConnectionId> victim;
    int victimCount = mine;
    for (auto it = held.cbegin(); it != held.cend(); ++it) {
        const int count = perAddress.value(it.value());
        if (count < victimCount || count <= mine)
            continue;
        if (count > victimCount || !victim || it.key() < *victim) {
            victim = it.key();
            victimCount = count;
        }
    }
    if (!victim)
        return {};
    return { true, victim };
}

} // namespace zelvio
