#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

// Tells systemd how the service stands, by the datagram protocol of sd_notify(3): one datagram
// of "NAME=value" lines to the AF_UNIX socket that $NOTIFY_SOCKET names (a path, or an abstract
// name written with a leading '@'). Without $NOTIFY_SOCKET (not started by systemd with
// Type=notify) every call does nothing.
//
// When $WATCHDOG_USEC is set (WatchdogSec= in the unit) and $WATCHDOG_PID, if set, is this
// process, "WATCHDOG=1" goes out every half of that interval from the event loop: an event loop
// that hangs stops the pings, and systemd restarts the service.
class SystemdNotifier final : public QObject {
    Q_OBJECT

public:
    explicit SystemdNotifier(QObject *parent = nullptr);
    ~SystemdNotifier() override;
    SystemdNotifier(const SystemdNotifier &) = delete;
    SystemdNotifier &operator=(const SystemdNotifier &) = delete;

    bool isActive() const { return m_fd >= 0; }
    // 0 when systemd asked for no watchdog.
    int watchdogIntervalMs() const { return m_watchdog.interval(); }

    // "READY=1", "STOPPING=1", ...; false when it could not be sent.
    bool notify(const QByteArray &state);
    // "STATUS=<text>" (the line `systemctl status` shows), sent only when the text changes.
    void setStatus(const QString &text);

private:
    int m_fd = -1;
    QByteArray m_address; // a struct sockaddr_un, as long as its name
    QTimer m_watchdog;
    QString m_status;
};
