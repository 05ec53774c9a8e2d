#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

// The log of connections (or VXI-11 links) refused for want of room, which a client that asks in
// a loop must not be able to flood. The first refusal of an address in an interval is logged as it happens;
// the others are counted, and each address's count is told in one line when the interval ends:
//
//   Remote: connection from 127.0.0.1:40312 closed: already 8 clients
//   Remote control refused 1234 more connections from 127.0.0.1 in the last 10 s: already 8 clients
//
// An address that goes on being refused gets one such line per interval; one refused no more
// is forgotten, and its next refusal is logged as a first again. At most MaxHosts addresses are
// kept: the refusals of any further ones are counted together, "from other addresses", and none
// of them is logged on its own, so memory stays bounded however many addresses connect.
class RefusalLog final : public QObject {
    Q_OBJECT

public:
    static constexpr int IntervalS = 10;
    static constexpr int MaxHosts = 64;

    using Write = std::function<void(const QString &line)>;
    // service names the listener ("Remote control"), what it refuses ("connection", which takes
    // an "s" for more than one), reason why ("already 8 clients").
    RefusalLog(QString service, QString what, QString reason, Write write, QObject *parent = nullptr);
    ~RefusalLog() override;
    RefusalLog(const RefusalLog &) = delete;
    RefusalLog &operator=(const RefusalLog &) = delete;

    // One was refused to peer ("127.0.0.1:40312", "[::1]:40312", as RemoteConnection::peer()
    // writes it): line is written when it is the first of the peer's host in this interval.
    void refused(const QString &peer, const QString &line);
    // Writes the counts kept now, before the interval ends (the listener closes).
    void flush();

private:
    void intervalEnded();
    void writeCount(qint64 count, const QString &from);

    QString m_service;
    QString m_what;
    QString m_reason;
    Write m_write;
    QHash<QString, qint64> m_counts; // refusals not yet written, by host, in this interval
    qint64 m_others = 0;             // those of hosts past MaxHosts
    QTimer m_interval;
};
