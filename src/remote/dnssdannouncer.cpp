/*
 * Runs an Avahi client on Qt's event loop and keeps the unit's services registered with it while
 * the raw socket is reachable from outside. The first part adapts Avahi's watches and timeouts to
 * Qt objects. In the class, follow() creates or drops the client, clientState() calls publish()
 * once the daemon runs, and groupState() hears how the registration went. A name conflict leads
 * back into publish() with another name, and a lost daemon leads through restartLater() to a new
 * client. m_avahi exists just while announcing is wanted, and the callbacks depend on it being set
 * before the client is made.
 */
#include "remote/dnssdannouncer.h"

#include "base/buildversion.h"
#include "remote/remoteserver.h"
#include "remote/vxi11server.h"
#include "unit/switchunit.h"

#include <QNetworkInterface>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/timeval.h>
#include <avahi-common/watch.h>
#include <utility>

// Avahi's poll interface on Qt's event loop: a watch is a pair of socket notifiers, a timeout a
// single-shot timer. Avahi may free either from inside its own callback, so their Qt objects go
// with deleteLater and nothing is touched after a callback returns.
struct AvahiWatch {
    std::unique_ptr<QSocketNotifier> read;
    std::unique_ptr<QSocketNotifier> write;
    AvahiWatchCallback callback = nullptr;
    void *userdata = nullptr;
    // What watchGetEvents() answers when Avahi asks, inside its callback, which event woke it.
    AvahiWatchEvent happened = AvahiWatchEvent(0);
};

struct AvahiTimeout {
    std::unique_ptr<QTimer> timer;
    AvahiTimeoutCallback callback = nullptr;
    void *userdata = nullptr;
};

namespace {

void fire(AvahiWatch *w, int fd, AvahiWatchEvent event)
{
    w->happened = event;
    w->callback(w, fd, event, w->userdata); // may free w
}

void watchUpdate(AvahiWatch *w, AvahiWatchEvent events)
{
    w->read->setEnabled(events & AVAHI_WATCH_IN);
    w->write->setEnabled(events & AVAHI_WATCH_OUT);
}

AvahiWatch *watchNew(const AvahiPoll *, int fd, AvahiWatchEvent events, AvahiWatchCallback callback,
                     void *userdata)
{
    auto *w = new AvahiWatch;
    w->callback = callback;
    w->userdata = userdata;
    w->read = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    w->write = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    QObject::connect(w->read.get(), &QSocketNotifier::activated, w->read.get(),
                     [w, fd] { fire(w, fd, AVAHI_WATCH_IN); });
    QObject::connect(w->write.get(), &QSocketNotifier::activated, w->write.get(),
                     [w, fd] { fire(w, fd, AVAHI_WATCH_OUT); });
    // New notifiers are enabled, so this turns off the direction Avahi did not ask for. A write
    // notifier left on would fire again and again while the socket has room.
    watchUpdate(w, events);
    return w;
}

AvahiWatchEvent watchGetEvents(AvahiWatch *w)
{
    return w->happened;
}

void watchFree(AvahiWatch *w)
{
    // The notifiers live until the event loop deletes them, but w is gone at the end of this
    // function: one still enabled could fire into the freed watch.
    w->read->setEnabled(false);
    w->write->setEnabled(false);
    w->read.release()->deleteLater();
    w->write.release()->deleteLater();
    delete w;
}

void timeoutUpdate(AvahiTimeout *t, const struct timeval *tv)
{
    // Avahi passes null to switch a timeout off without freeing it; a later update can start it
    // again.
    if (!tv) {
        t->timer->stop();
        return;
    }
    // tv is a point in time; avahi_age() is how long ago it was, in microseconds.
    const AvahiUsec left = -avahi_age(tv);
    // Rounded up, so that the timer does not fire before the time asked for: 1500 us left gives
    // (1500 + 999) / 1000 = 2 ms. A time already past gives a negative number, which becomes 0 and
    // fires on the next turn. The upper bound of a day, 86400000 ms, fits an int.
    t->timer->start(int(std::clamp<AvahiUsec>((left + 999) / 1000, 0, 24 * 3600 * 1000)));
}

AvahiTimeout *timeoutNew(const AvahiPoll *, const struct timeval *tv, AvahiTimeoutCallback callback,
                         void *userdata)
{
    auto *t = new AvahiTimeout;
    t->callback = callback;
    t->userdata = userdata;
    t->timer = std::make_unique<QTimer>();
    t->timer->setSingleShot(true);
    QObject::connect(t->timer.get(), &QTimer::timeout, t->timer.get(),
                     [t] { t->callback(t, t->userdata); }); // may free t
    timeoutUpdate(t, tv);
    return t;
}

void timeoutFree(AvahiTimeout *t)
{
    t->timer->stop();
    t->timer.release()->deleteLater();
    delete t;
}

// The entries stand in the order of AvahiPoll's members. The first is its userdata, null because
// the functions here ignore the poll object they are given.
const AvahiPoll qtPoll = {nullptr,   watchNew,   watchUpdate,   watchGetEvents,
                          watchFree, timeoutNew, timeoutUpdate, timeoutFree};

QString avahiError(int error)
{
    return QString::fromUtf8(avahi_strerror(error));
}

} // namespace

struct DnsSdAnnouncer::Avahi {
    AvahiClient *client = nullptr;
    AvahiEntryGroup *group = nullptr;
    // Tolerates a null client, which is how start() leaves it when Avahi has already freed the
    // client itself.
    ~Avahi()
    {
        if (client)
            avahi_client_free(client); // frees the group too, which withdraws the services
    }
};

DnsSdAnnouncer::DnsSdAnnouncer(RemoteServer &remote, const Vxi11Server *vxi11, SwitchUnit &unit,
                               QObject *parent)
    : QObject(parent)
    , m_remote(remote)
    , m_vxi11(vxi11)
    , m_unit(unit)
{
    connect(&m_remote, &RemoteServer::listeningChanged, this, &DnsSdAnnouncer::follow);
    // The server may be listening already, in which case no signal would come to start the
    // announcement.
    follow();
}

// Defined here because the unique_ptr needs the complete Avahi type to delete it.
DnsSdAnnouncer::~DnsSdAnnouncer() = default;

QByteArray DnsSdAnnouncer::instanceName(const QByteArray &host)
{
    QByteArray name = "Orvane TQM540 " + host;
    if (name.size() > MaxNameBytes) {
        // end is the first byte to drop. If it continues a character, the cut moves back to that
        // character's lead byte: with a two-byte character at 62 and 63, end goes from 63 to 62
        // and the whole character is dropped. The fixed prefix takes 14 bytes, so a host name of
        // up to 49 bytes stays uncut.
        qsizetype end = MaxNameBytes;
        while (end > 0 && (quint8(name.at(end)) & 0xC0) == 0x80) // not inside a UTF-8 sequence
            --end;
        name.truncate(end);
    }
    return name;
}

void DnsSdAnnouncer::setWebPage(const QHostAddress &address, quint16 port)
{
    m_webAddress = address;
    m_webPort = port;
    // Without a group nothing has been registered yet, and the first publish() will read the
    // stored values.
    if (m_avahi && m_avahi->group)
        publish();
}

void DnsSdAnnouncer::follow()
{
    // m_avahi doubles as the on/off state, so a repeated call with nothing changed neither makes a
    // second client nor stops twice.
    const bool wanted = m_remote.isListening() && !m_remote.address().isLoopback();
    if (wanted && !m_avahi)
        start();
    else if (!wanted && m_avahi)
        stop();
}

void DnsSdAnnouncer::start()
{
    // Must exist before avahi_client_new(), which can call back before it returns; clientState()
    // and publish() both work through it.
    m_avahi = std::make_unique<Avahi>();
    int error = 0;
    // NO_FAIL: without a daemon the client waits for one (CONNECTING) instead of failing.
    AvahiClient *client = avahi_client_new(
        &qtPoll, AVAHI_CLIENT_NO_FAIL,
        [](AvahiClient *c, AvahiClientState state, void *self) {
            auto *announcer = static_cast<DnsSdAnnouncer *>(self);
            if (announcer->m_avahi && !announcer->m_avahi->client)
                announcer->m_avahi->client = c; // a call from inside avahi_client_new
            announcer->clientState(state);
        },
        this, &error);
    if (!client) {
        // No system bus at all: nothing to wait for. The client is freed already.
        m_avahi->client = nullptr;
        // The callback may have stored the client during the failed call; with the pointer
        // cleared, the destructor does not free it a second time.
        m_avahi.reset();
        // The flag is shared with the CONNECTING case and is not cleared again, so only one of the
        // two warnings appears, once in this object's life.
        if (!std::exchange(m_saidNoDaemon, true))
            m_unit.appendLog(QStringLiteral("mDNS: cannot reach the Avahi daemon (%1), so the unit is not "
                                            "announced on the network; everything else works")
                                 .arg(avahiError(error)),
                             LogLevel::Warning);
        return;
    }
    m_avahi->client = client;
}

void DnsSdAnnouncer::stop()
{
    // m_name stays, so a later start announces the same name, including one taken after a
    // conflict.
    m_avahi.reset();
    if (std::exchange(m_announced, false))
        m_unit.appendLog(QStringLiteral("mDNS: no longer announced on the network"));
}

void DnsSdAnnouncer::restartLater()
{
    // Not from inside the client's callback: the client is freed and made again on the next turn.
    QTimer::singleShot(0, this, [this] {
        // Announcing may have been stopped between the failure and this turn.
        if (!m_avahi)
            return;
        stop();
        // Decides afresh instead of calling start(), since the server may have stopped listening
        // meanwhile.
        follow();
    });
}

void DnsSdAnnouncer::clientState(int state)
{
    switch (state) {
    // Comes again each time the daemon has settled its host name, so publish() has to cope with a
    // group that exists already.
    case AVAHI_CLIENT_S_RUNNING: publish(); break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        // The daemon is choosing its host name again: the services follow once it runs.
        if (m_avahi->group)
            avahi_entry_group_reset(m_avahi->group);
        m_announced = false;
        break;
    case AVAHI_CLIENT_CONNECTING:
        if (!std::exchange(m_saidNoDaemon, true))
            m_unit.appendLog(QStringLiteral("mDNS: no Avahi daemon runs, so the unit is not announced on the "
                                            "network until one starts; everything else works"),
                             LogLevel::Warning);
        break;
    case AVAHI_CLIENT_FAILURE:
        // The daemon went away (or restarted): a new client waits for it and announces again.
        m_avahi->group = nullptr; // freed with the client
        // A plain disconnect is what a daemon restart looks like, so it is not logged as a
        // failure.
        if (avahi_client_errno(m_avahi->client) != AVAHI_ERR_DISCONNECTED)
            m_unit.appendLog(QStringLiteral("mDNS: the Avahi daemon failed: ") +
                                 avahiError(avahi_client_errno(m_avahi->client)),
                             LogLevel::Warning);
        restartLater();
        break;
    default: break;
    }
}

void DnsSdAnnouncer::groupState(int state)
{
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        // Registering again, as after setWebPage(), establishes the group anew; the flag keeps
        // that from logging a second time.
        if (!std::exchange(m_announced, true))
            m_unit.appendLog(
                QStringLiteral("mDNS: announced on the network as \"%1\"").arg(QString::fromUtf8(m_name)));
        break;
    case AVAHI_ENTRY_GROUP_COLLISION: {
        // Another device has the name: take the one Avahi suggests ("... #2") and try again.
        char *other = avahi_alternative_service_name(m_name.constData());
        // The QByteArray copies the text, so Avahi's string can be freed with Avahi's own function
        // right after.
        const QByteArray old = std::exchange(m_name, QByteArray(other));
        avahi_free(other);
        m_unit.appendLog(QStringLiteral("mDNS: another device on the network is called \"%1\"; the unit is "
                                        "announced as \"%2\"")
                             .arg(QString::fromUtf8(old), QString::fromUtf8(m_name)),
                         LogLevel::Warning);
        m_announced = false;
        publish();
        break;
    }
    case AVAHI_ENTRY_GROUP_FAILURE:
        m_unit.appendLog(QStringLiteral("mDNS: the announcement failed: ") +
                             avahiError(avahi_client_errno(m_avahi->client)),
                         LogLevel::Warning);
        m_announced = false;
        break;
    default: break;
    }
}

void DnsSdAnnouncer::publish()
{
    AvahiClient *client = m_avahi->client;
    // setWebPage() can come here while the client still waits for the daemon; the RUNNING state
    // then calls again.
    if (avahi_client_get_state(client) != AVAHI_CLIENT_S_RUNNING)
        return;
    // Chosen once: a name that replaced a conflicting one must not be overwritten by the default.
    if (m_name.isEmpty()) {
        const char *host = avahi_client_get_host_name(client);
        m_name = instanceName(host ? QByteArray(host) : QByteArray("unit"));
    }
    if (!m_avahi->group) {
        m_avahi->group = avahi_entry_group_new(
            client,
            [](AvahiEntryGroup *, AvahiEntryGroupState state, void *self) {
                static_cast<DnsSdAnnouncer *>(self)->groupState(state);
            },
            this);
        if (!m_avahi->group) {
            m_unit.appendLog(QStringLiteral("mDNS: cannot announce the unit: ") +
                                 avahiError(avahi_client_errno(client)),
                             LogLevel::Warning);
            return;
        }
    } else {
        // Empties the group so that all services are entered anew; adding them beside the old
        // entries would collide with ourselves.
        avahi_entry_group_reset(m_avahi->group);
    }

    // On the listening address's interface only; on every one for a wildcard address.
    const QHostAddress address = m_remote.address();
    // Unspecified means every interface and both protocols. It also stays so for the interface if
    // none is found carrying the listening address.
    AvahiIfIndex interface = AVAHI_IF_UNSPEC;
    AvahiProtocol protocol = AVAHI_PROTO_UNSPEC;
    if (address != QHostAddress::Any && address != QHostAddress::AnyIPv4 &&
        address != QHostAddress::AnyIPv6) {
        protocol = address.protocol() == QAbstractSocket::IPv6Protocol ? AVAHI_PROTO_INET6 : AVAHI_PROTO_INET;
        const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
        for (const QNetworkInterface &i : interfaces) {
            const QList<QNetworkAddressEntry> entries = i.addressEntries();
            if (std::any_of(entries.cbegin(), entries.cend(),
                            [&address](const QNetworkAddressEntry &e) { return e.ip().isEqual(address); }))
                interface = i.index();
        }
    }

    AvahiEntryGroup *group = m_avahi->group;
    const QByteArray firmware = "FirmwareVersion=" + BuildVersion::current().text().toUtf8();
    // Takes over txt and frees it whether or not the service was added. The null domain and host
    // stand for the daemon's defaults.
    const auto add = [&](const char *type, quint16 port, AvahiStringList *txt) {
        const int error =
            avahi_entry_group_add_service_strlst(group, interface, protocol, AvahiPublishFlags(0),
                                                 m_name.constData(), type, nullptr, nullptr, port, txt);
        avahi_string_list_free(txt);
        return error;
    };
    int error = add("_lxi._tcp", m_remote.port(),
                    avahi_string_list_new("txtvers=1", "Manufacturer=Orvane", "Model=TQM540",
                                          "SerialNumber=0", firmware.constData(), nullptr));
    // Each step runs only if those before it succeeded, so error keeps the first failure and a
    // partly filled group is not committed.
    if (error == AVAHI_OK)
        error = add("_scpi-raw._tcp", m_remote.port(), nullptr);
    if (error == AVAHI_OK && m_vxi11 && m_vxi11->isRegistered())
        error = add("_vxi-11._tcp", 111, nullptr);
    if (error == AVAHI_OK && m_webPort != 0 && !m_webAddress.isLoopback())
        error = add("_http._tcp", m_webPort, nullptr);
    if (error == AVAHI_ERR_COLLISION) {
        // A service of ours on this computer has the name already (a second program).
        groupState(AVAHI_ENTRY_GROUP_COLLISION);
        // groupState() has already renamed the unit and run publish() again on this same group, so
        // nothing is left to commit here.
        return;
    }
    // Nothing is announced before the commit, and its success only means that the daemon accepted
    // the request: the outcome arrives in groupState().
    if (error == AVAHI_OK)
        error = avahi_entry_group_commit(group);
    if (error != AVAHI_OK)
        m_unit.appendLog(QStringLiteral("mDNS: cannot announce the unit: ") + avahiError(error),
                         LogLevel::Warning);
}
