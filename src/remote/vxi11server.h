#pragma once

#include "remote/refusallog.h"
#include "remote/scpilineframer.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class RemoteConnection;
class RemoteListener;
class RemoteServer;
class SwitchUnit;

// VXI-11 (ONC RPC over TCP, the protocol behind VISA's TCPIP::host::INSTR): the core channel,
// program 0x0607AF version 1, and the abort channel, 0x0607B0. Each link is one more client of
// the RemoteServer, so its lines run through the same instrument, in turn with the raw socket's,
// with an error queue and status byte of its own; nothing of the RPC reaches the SCPI side.
//
// It listens whenever the RemoteServer does, on the same address, at ports the kernel picks, and
// registers the core channel with the system's rpcbind (where clients look for it); without
// rpcbind it says so once in the log and the raw socket goes on alone. Connections are
// RemoteConnections, as the raw socket's are: a call is handled in the turn its last byte is
// read, and its reply sent at once, in one write. Records are read with their record marking
// and decoded with libtirpc's XDR on the unit's thread.
//
// A link belongs to the connection that made it: on any other its id names no link (error 4), so
// that no client can use, unlock or destroy another's link, and it ends with its connection. The
// abort channel, a connection of its own, may abort the links of its host's connections.
//
// Bounds: MaxLinks links, MaxConnections connections, a call of at most MaxRecvSize data bytes
// (announced in create_link's answer): a device_write with more is refused with error 5, and a
// connection that sends a record over MaxRecordBytes, or one that is no ONC RPC call, is closed
// with its links, and nothing else is touched (a call of another RPC or program version is
// answered with the versions served). A call that waits (a read for its answer, a write for
// another link's lock) holds back the connection's next calls until it is answered or its
// time-out ends; a client that closes meanwhile loses its links at once, a lock with them. A
// connection that sends nothing for the RemoteServer's idle time-out, while none of its calls
// waits, is closed with its links: a client that vanished without TCP noticing must not hold
// links until the keep-alive would.
class Vxi11Server final : public QObject {
    Q_OBJECT

public:
    static constexpr quint32 CoreProgram = 0x0607AF;
    static constexpr quint32 AbortProgram = 0x0607B0;
    static constexpr quint32 Version = 1;
    static constexpr int MaxLinks = 16;
    static constexpr int MaxConnections = 32;
    static constexpr quint32 MaxRecvSize = 64 * 1024;
    static constexpr qsizetype MaxRecordBytes = MaxRecvSize + 1024; // data plus the call's fields
    static constexpr qsizetype MaxUnreadBytes = 1024 * 1024;        // a link's answers not read yet

    // Without rpcbind: for tests in-process, which must not touch the machine's rpcbind.
    enum class Registration { Rpcbind, None };
    // Both must outlive this.
    Vxi11Server(RemoteServer &remote, SwitchUnit &unit, Registration registration = Registration::Rpcbind,
                QObject *parent = nullptr);
    ~Vxi11Server() override;
    Vxi11Server(const Vxi11Server &) = delete;
    Vxi11Server &operator=(const Vxi11Server &) = delete;

    bool isListening() const;
    quint16 corePort() const;
    quint16 abortPort() const;
    int linkCount() const { return int(m_links.size()); }
    // True while the core channel is registered with rpcbind.
    bool isRegistered() const { return m_registered; }

private:
    struct Connection;
    struct Link {
        int id = 0;
        Connection *connection = nullptr;
        ScpiLineFramer framer;
        QList<QByteArray> answers; // whole answers, the first maybe partly read
        qsizetype answerBytes = 0;
        bool messageGoesOn = false; // its last device_write came without END
    };
    struct Call {
        quint32 xid = 0;
        quint32 proc = 0;
        QByteArray args;
    };

    void follow();
    void listen(const QHostAddress &address);
    void close();
    void registerWithRpcbind();
    void unregister();
    void accept(qintptr descriptor, bool abortChannel);
    void received(Connection *connection, const QByteArray &bytes);
    // Handles the whole records received, in order, until a call waits or the client leaves
    // replies unread; reads on only then.
    void serve(Connection *connection);
    void idleTimedOut(Connection *connection);
    bool isOpen(Connection *connection) const { return m_connections.contains(connection); }
    void handleCall(Connection *connection, QByteArray record);
    void handleCore(Connection *connection, const Call &call);
    void handleAbort(Connection *connection, const Call &call);
    // Sends a reply: the accepted header, then body's fields.
    // dataBytes: the opaque data in body, beyond its few fixed fields.
    void reply(Connection *connection, quint32 xid, const std::function<bool(void *xdr)> &body,
               int acceptStat = 0, qsizetype dataBytes = 0);
    void replyError(Connection *connection, quint32 xid, qint32 error);
    // MSG_DENIED, RPC_MISMATCH: the call's RPC version is not 2.
    void replyRpcMismatch(Connection *connection, quint32 xid);
    void dropConnection(Connection *connection, const QString &reason);
    void answered(int link, const QByteArray &answers);
    // A call of a link that may have to wait: first, while another link holds the lock, up to
    // lockTimeoutMs for it (then fail(11)); then, from the moment it is free, up to ioTimeoutMs
    // for what the call waits for itself (then fail(15), or 11 when another link holds the lock
    // again). attempt is tried again whenever something changed, and is true once it answered.
    void wait(Connection *connection, int link, quint32 lockTimeoutMs, quint32 ioTimeoutMs,
              std::function<bool()> attempt, std::function<void(qint32 error)> fail);
    // Tries the waiting call again; past the lock, its I/O time-out starts.
    void retry(Connection *connection);
    void waitFor(Connection *connection, quint32 ms);
    void timedOut(Connection *connection);
    void retryWaiting();
    void retryWaitingLater();
    void finishWaiting(Connection *connection);
    // The link of that id if connection c made it, else null.
    Link *linkOf(const Connection *c, qint32 id);
    void destroyLink(int id);

    RemoteServer &m_remote;
    SwitchUnit &m_unit;
    std::unique_ptr<RemoteListener> m_core;
    std::unique_ptr<RemoteListener> m_abort;
    QList<Connection *> m_connections;
    std::vector<std::unique_ptr<Connection>> m_gone; // closed, deleted on the next turn
    QHash<int, std::shared_ptr<Link>> m_links;
    RefusalLog m_refusedConnections;
    RefusalLog m_refusedLinks;
    Registration m_registration;
    bool m_registered = false;
    bool m_saidNoRpcbind = false;
    bool m_retryPosted = false;
};
