/*
 * Registers one DNS-SD service with the Avahi daemon and follows it through name clashes and
 * daemon restarts. publish() clears the earlier advertisement, fills the Backend and starts a poll
 * thread; clientCallback adds the service once the server runs, and groupCallback learns the
 * outcome. The main thread changes Backend fields only while no poll thread runs, since the
 * callbacks use them on Avahi's thread.
 */
#include "platform/dnssd/avahi_advertiser.h"

#include "core/log_categories.h"

#include <QMetaObject>
#include <QPointer>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

namespace zelvio {

struct AvahiAdvertiser::Backend {
    QPointer<AvahiAdvertiser> owner;
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    QByteArray name;
    QByteArray type;
    QByteArray domain;
    quint16 port = 0;

    // Runs on Avahi's thread (or inside avahi_client_new on the main thread).
    void report(bool published, const QString& description)
    {
        // The QPointer turns a report that arrives after the advertiser is gone into a no-op.
        // Queuing holds on the main thread too, so a report made inside avahi_client_new is heard
        // only after publish() returns.
        QPointer<AvahiAdvertiser> target = owner;
        QMetaObject::invokeMethod(owner.data(), [target, published, description] {
            if (target && target->onPublishedChanged)
                target->onPublishedChanged(published, description);
        }, Qt::QueuedConnection);
    }

    // Takes the client as a parameter because the first callback can run inside avahi_client_new,
    // before the client field is assigned.
    void createServices(AvahiClient* c)
    {
        if (!group)
            group = avahi_entry_group_new(c, &Backend::groupCallback, this);
        if (!group)
            return;
        // The running state can come more than once; a group that still has entries must not get
        // the same service twice.
        if (!avahi_entry_group_is_empty(group))
            return;
        for (;;) {
            const int error = avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                AvahiPublishFlags(0), name.constData(), type.constData(),
                domain.isEmpty() ? nullptr : domain.constData(), nullptr, port, nullptr);
            // The name is taken locally, so try the next one: "Desk" becomes "Desk #2". QByteArray
            // copies the text before avahi_free() releases it.
            if (error == AVAHI_ERR_COLLISION) {
                char* alternative = avahi_alternative_service_name(name.constData());
                name = alternative;
                avahi_free(alternative);
                continue;
            }
            if (error < 0) {
                qCWarning(lcWebSocketServer) << "DNS-SD service could not be added:" << avahi_strerror(error);
                report(false, QString());
                return;
            }
            break;
        }
        // Registration starts only with the commit; its outcome comes later through groupCallback.
        avahi_entry_group_commit(group);
    }

    static void groupCallback(AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata)
    {
        auto* self = static_cast<Backend*>(userdata);
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            self->report(true, QString::fromUtf8(self->name) + u'.' + QString::fromUtf8(self->type));
            break;
        // Here the clash came from the network, after the commit. Without the reset,
        // createServices() would return at its check for an empty group.
        case AVAHI_ENTRY_GROUP_COLLISION: {
            char* alternative = avahi_alternative_service_name(self->name.constData());
            self->name = alternative;
            avahi_free(alternative);
            avahi_entry_group_reset(g);
            self->createServices(avahi_entry_group_get_client(g));
            break;
        }
        case AVAHI_ENTRY_GROUP_FAILURE:
            self->report(false, QString());
            break;
        default:
            break;
        }
    }

    static void clientCallback(AvahiClient* c, AvahiClientState state, void* userdata)
    {
        auto* self = static_cast<Backend*>(userdata);
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            self->createServices(c);
            break;
        // The server's host name is not settled, so the entries are taken back; the next running
        // state fills the emptied group again.
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            if (self->group)
                avahi_entry_group_reset(self->group);
            break;
        case AVAHI_CLIENT_FAILURE:
            self->report(false, QString());
            break;
        default:
            break;
        }
    }

    void shutDown()
    {
        // Stopping the thread first ends the callbacks, so the client can be freed without a lock.
        // The poll goes last because the client's watches belong to it.
        if (poll)
            avahi_threaded_poll_stop(poll);
        if (client)
            avahi_client_free(client);   // also frees the group
        if (poll)
            avahi_threaded_poll_free(poll);
        client = nullptr;
        group = nullptr;
        poll = nullptr;
    }
};


AvahiAdvertiser::AvahiAdvertiser(QObject* parent)
    : QObject(parent)
    , m_backend(std::make_unique<Backend>())
{
    m_backend->owner = this;
}

AvahiAdvertiser::~AvahiAdvertiser()
{
    m_backend->shutDown();
}

void AvahiAdvertiser::publish(const QString& name, const QString& type, const QString& domain, quint16 port)
{
    withdraw();
    m_backend->name = name.toUtf8();
    m_backend->type = type.toUtf8();
    QString plainDomain = domain;
    // "local." becomes "local"; an empty domain is later passed as null, which leaves the choice
    // to the daemon.
    if (plainDomain.endsWith(u'.'))
        plainDomain.chop(1);
    m_backend->domain = plainDomain.toUtf8();
    m_backend->port = port;
    m_backend->poll = avahi_threaded_poll_new();
    if (!m_backend->poll) {
        if (onUnavailable)
            onUnavailable(QStringLiteral("no poll"));
        return;
    }
    int error = 0;
    // Without AVAHI_CLIENT_NO_FAIL, creation fails when no daemon runs, which leads to
    // onUnavailable below.
    m_backend->client = avahi_client_new(avahi_threaded_poll_get(m_backend->poll), AvahiClientFlags(0),
                                         &Backend::clientCallback, m_backend.get(), &error);
    if (!m_backend->client) {
        qCInfo(lcWebSocketServer) << "DNS-SD advertisement unavailable:" << avahi_strerror(error);
        m_backend->shutDown();
        QPointer<AvahiAdvertiser> self = this;
        const QString reason = QString::fromUtf8(avahi_strerror(error));
        QMetaObject::invokeMethod(this, [self, reason] {
            if (self && self->onUnavailable)
                self->onUnavailable(reason);
        }, Qt::QueuedConnection);
        return;
    }
    avahi_threaded_poll_start(m_backend->poll);
}

void AvahiAdvertiser::withdraw()
{
    // Read before shutDown() clears the client. A client counts even if its service was never
    // established, so replacing an advertisement reports false first.
    const bool wasActive = m_backend->client != nullptr;
    m_backend->shutDown();
    if (wasActive && onPublishedChanged)
        onPublishedChanged(false, QString());
}

} // namespace zelvio
