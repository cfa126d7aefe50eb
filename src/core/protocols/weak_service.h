#pragma once

#include <QObject>
#include <QPointer>

namespace zelvio {

// A weak reference to a service seen through one of its protocols. Every implementation of
// a service protocol is a QObject; the reference reads as null once that object is gone, so
// a holder never calls into a destroyed service. A pointer to something that is not a
// QObject cannot be tracked and is never stored.
template<typename Protocol>
class WeakService {
public:
    WeakService() = default;
    WeakService(Protocol* service) { reset(service); }   // NOLINT: implicit on purpose

    void reset(Protocol* service = nullptr)
    {
        m_object = dynamic_cast<QObject*>(service);
        m_service = m_object ? service : nullptr;
    }

    Protocol* get() const { return m_object ? m_service : nullptr; }
    Protocol* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }

private:
    QPointer<QObject> m_object;
    Protocol* m_service = nullptr;
};

} // namespace zelvio
