#include "fake_logind.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace zelvio::test {

FakeLogind::~FakeLogind()
{
    for (const Lock& lock : m_locks)
        ::close(lock.readEnd);
}

QDBusUnixFileDescriptor FakeLogind::Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode)
{
    int ends[2] = { -1, -1 };
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return {};
    m_locks.append(Lock { what, who, why, mode, ends[0] });
    QDBusUnixFileDescriptor handed(ends[1]);   // keeps a duplicate of its own
    ::close(ends[1]);
    return handed;
}

bool FakeLogind::isReleased(int index) const
{
    pollfd entry { m_locks.at(index).readEnd, POLLIN, 0 };
    // The read end reports hang-up once no write end is open anywhere.
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLHUP | POLLIN));
}

int FakeLogind::heldCount() const
{
    int held = 0;
    for (int i = 0; i < m_locks.size(); ++i) {
        if (!isReleased(i))
            ++held;
    }
    return held;
}

} // namespace zelvio::test
