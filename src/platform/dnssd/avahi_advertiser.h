#pragma once

#include "platform/dnssd/service_advertiser.h"

#include <QObject>
#include <memory>

namespace zelvio {

// ServiceAdvertiser over the Avahi client library. Avahi runs its own poll thread; every
// report is handed to the main thread. Without a running avahi-daemon, publish() reports
// onUnavailable and nothing else happens.
class AvahiAdvertiser : public QObject, public ServiceAdvertiser {
    Q_OBJECT
public:
    explicit AvahiAdvertiser(QObject* parent = nullptr);
    ~AvahiAdvertiser() override;

    void publish(const QString& name, const QString& type, const QString& domain, quint16 port) override;
    void withdraw() override;

    struct Backend;

private:
    std::unique_ptr<Backend> m_backend;
};

} // namespace zelvio
