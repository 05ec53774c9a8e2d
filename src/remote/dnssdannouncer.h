#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

#include <memory>

class RemoteServer;
class SwitchUnit;
class Vxi11Server;

// Announces the unit on the local network by mDNS/DNS-SD, through the system's Avahi daemon, so
// that `lxi discover --mdns`, avahi-browse and instrument managers find it: `_lxi._tcp` (with
// the identification in its TXT record), `_scpi-raw._tcp` on the raw socket's port,
// `_vxi-11._tcp` on the portmapper's port 111 while VXI-11 is registered with rpcbind, and
// `_http._tcp` while the web page listens beyond loopback. All under one instance name,
// "Orvane TQM540 <host>", which Avahi's alternative name replaces on a conflict.
//
// It announces only while the raw socket listens on an address other than loopback (a unit that
// only this computer reaches has nothing to announce), on that address's interface. Without an
// Avahi daemon it says so once in the log and waits for one to start; when the daemon restarts,
// the services are announced again. Nothing else in the program knows Avahi.
class DnsSdAnnouncer final : public QObject {
    Q_OBJECT

public:
    static constexpr int MaxNameBytes = 63; // a DNS label

    // All must outlive this; vxi11 may be null.
    DnsSdAnnouncer(RemoteServer &remote, const Vxi11Server *vxi11, SwitchUnit &unit,
                   QObject *parent = nullptr);
    ~DnsSdAnnouncer() override;
    DnsSdAnnouncer(const DnsSdAnnouncer &) = delete;
    DnsSdAnnouncer &operator=(const DnsSdAnnouncer &) = delete;

    // The web page's address, once it listens (port 0: it does not).
    void setWebPage(const QHostAddress &address, quint16 port);

    // The instance name announced now; empty while nothing is.
    QString name() const { return m_announced ? QString::fromUtf8(m_name) : QString(); }

    // "Orvane TQM540 <host>", cut to MaxNameBytes without splitting a character.
    static QByteArray instanceName(const QByteArray &host);

    struct Avahi; // the client and its entry group: opaque here

private:
    void follow();
    void start();
    void stop();
    void clientState(int state);
    void groupState(int state);
    void publish();
    void restartLater();

    RemoteServer &m_remote;
    const Vxi11Server *m_vxi11;
    SwitchUnit &m_unit;
    std::unique_ptr<Avahi> m_avahi;
    QByteArray m_name;
    QHostAddress m_webAddress;
    quint16 m_webPort = 0;
    bool m_announced = false;
    bool m_saidNoDaemon = false;
};
