#pragma once

#include <QHash>
#include <QString>
#include <optional>

namespace zelvio {

using ConnectionId = quint64;   // as the server numbers its connections

// What to do with a connection that arrives while connections nobody trusts yet hold the
// server's slots.
struct Admission {
    bool admitted = false;
    // A connection that gives its slot to the newcomer.
    std::optional<ConnectionId> evict;

    bool operator==(const Admission&) const = default;
};

// Slots are shared fairly between addresses: an address past its share, or a full table,
// makes room from the address holding the most (its oldest connection goes first). So a
// flood from a few addresses, or idle connections that never finish, can never keep out a
// phone from another address, and a phone behind a flooding address still gets a turn.
// `held` maps each connection (ids grow with age) to its peer address.
Admission admitConnection(const QHash<ConnectionId, QString>& held, const QString& address,
                          int maxTotal, int maxPerAddress);

} // namespace zelvio
