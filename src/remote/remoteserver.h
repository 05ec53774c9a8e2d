#pragma once

#include "remote/refusallog.h"
#include "remote/remoteinstrument.h"
#include "remote/scpilineframer.h"
#include "unit/switchunit.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

class RemoteConnection;
class RemoteListener;

// The TCP side of remote control: accepts up to MaxClients connections, cuts what they send into
// lines, and runs the lines one at a time through one RemoteInstrument on the unit's thread,
// taking the clients in turn (one line each), so that a client with many lines waiting cannot
// hold up the others. A line's answers go back to its client in one write.
//
// Every client is bounded: at most MaxQueuedLines lines (MaxQueuedBytes bytes) waiting to run and
// MaxUnsentBytes of answers it has not read; past either, it is told -350 and closed. A client
// that sends no line for the idle time-out (blanks and empty lines are none), or does not end a
// line within it, is told so and closed; a client refused because MaxClients are connected is
// told why. Each of these closes is logged, the refusals through a RefusalLog (one line per
// address and interval, however fast a client connects). A connection that looks like HTTP is
// closed at once and logged (a web page must not be able to drive the switches through the
// port). A line over 4 KiB queues -363 and the connection stays open.
//
// A client that ends its sending (a half-close, or lxi-tools' close after its command) still
// gets the answers to the lines it sent; a client found gone (a reset, a failed send) has its
// waiting lines dropped. Closing the server, or the user taking local control, drops every
// waiting line and stops what is left of the line running. When the last client leaves, the unit
// returns to local control once the lines it sent have run.
class RemoteServer final : public QObject {
    Q_OBJECT

public:
    static constexpr int MaxClients = 8;
    static constexpr quint16 DefaultPort = 5025;
    static constexpr int MaxQueuedLines = 1024;
    static constexpr qsizetype MaxQueuedBytes = 1024 * 1024;
    static constexpr qsizetype MaxUnsentBytes = 1024 * 1024;
    static constexpr int DefaultIdleTimeoutS = 600;
    // Connections closing after a refusal or a time-out, each for at most
    // RemoteConnection::LingerMs; past this many, a refused connection is closed at once.
    static constexpr int MaxClosing = 16;

    // The unit must outlive the server.
    explicit RemoteServer(SwitchUnit &unit, QObject *parent = nullptr);
    ~RemoteServer() override;
    RemoteServer(const RemoteServer &) = delete;
    RemoteServer &operator=(const RemoteServer &) = delete;

    // "[ADDR:]PORT" or "ADDR" as the --listen option takes it: "5025" -> 127.0.0.1:5025,
    // "0.0.0.0:5025", "[::1]:5025"; an address alone takes defaultPort: "0.0.0.0", "[::1]". An
    // IPv6 address goes in brackets ("::1:5025" is an address as well). False, with why in error,
    // for anything else, the empty text among it.
    static bool parseListenAddress(const QString &text, quint16 defaultPort, QHostAddress &address,
                                   quint16 &port, QString &error);

    // Seconds a client may send no line, and may take to end one, before it is closed; 0: never.
    // At most what a QTimer holds in milliseconds (24 days).
    void setIdleTimeout(int seconds);
    int idleTimeout() const { return m_idleTimeoutS; }

    // Starts listening; an address other than loopback is logged. False with the reason in error.
    bool listen(const QHostAddress &address, quint16 port, QString &error);
    void close(); // closes every connection too, and drops every waiting line
    bool isListening() const;
    QHostAddress address() const;
    quint16 port() const;
    QString addressText() const; // "127.0.0.1:5025"
    int clientCount() const { return int(m_clients.size()); }

    // Clients of another transport (a VXI-11 link, see Vxi11Server): their lines run in turn with
    // the sockets' through the one instrument, each link with its own ScpiStatus. answered gets
    // each line's answers with their LF, as a socket would; lines past the socket's bounds are
    // dropped with -350 in the link's queue. Ids are never 0.
    using LinkAnswered = std::function<void(const QByteArray &answers)>;
    int openLink(const QString &peer, LinkAnswered answered);
    void closeLink(int link);
    void queueLinkLines(int link, const QList<ScpiLineFramer::Line> &lines);
    // Drops the link's waiting lines and the answers of its line running now (a device clear).
    void clearLink(int link);
    // The link's lines waiting and running still run, but their answers are dropped: its client
    // sent a new message, and an answer goes only to the reads after its own message.
    void dropLinkAnswers(int link);
    // The IEEE 488.2 status byte of the link's status (as *STB? answers it, with MAV when
    // messageAvailable); 0 for no link.
    quint8 statusByte(int link, bool messageAvailable) const;
    void queueLinkError(int link, const ScpiError &error);
    // An exclusive lock: while a link holds it, only its lines run (the sockets' and other
    // links' wait). lock() is false when another link holds it; unlock() when this one does not.
    bool lock(int link);
    bool unlock(int link);
    bool lockedByOther(int link) const { return m_lockHolder != 0 && m_lockHolder != link; }
    // REMOTE, LOCAL or lock-out asked by a client outside a line (device_remote, device_local):
    // not the user taking local control.
    void setRemoteState(SwitchUnit::RemoteState state, int link = 0);

signals:
    void listeningChanged();
    // A link's lock ended (unlocked, or its link closed).
    void lockReleased();
    void clientCountChanged(int count);

private:
    struct Line {
        QByteArray text;
        bool overrun = false;
        bool quiet = false; // a link's line whose answers nobody reads (dropLinkAnswers)
    };
    struct Client {
        RemoteConnection *connection = nullptr; // null for a link
        int link = 0;
        int number = 0; // the unit's name for it as an origin of requests
        LinkAnswered answered;
        bool discardRunning = false; // a device clear came while its line ran, or it is quiet
        QString peer;
        ScpiLineFramer framer;
        QList<Line> queued;
        std::shared_ptr<ScpiStatus> status = std::make_shared<ScpiStatus>();
        qsizetype queuedBytes = 0;
        QTimer idle;
    };

    void accept(qintptr descriptor);
    std::shared_ptr<Client> clientOf(const RemoteConnection *connection) const;
    std::shared_ptr<Client> linkClient(int link) const;
    int socketClientCount() const;
    void received(const std::shared_ptr<Client> &client, const QByteArray &bytes);
    // Ends a client's connection: told why first when tell is not empty (an SCPI error line),
    // logged with reason. Its waiting lines are dropped.
    void closeClient(const std::shared_ptr<Client> &client, const QString &reason, const QByteArray &tell);
    void dropClient(const RemoteConnection *connection);
    void finishIfDone(const std::shared_ptr<Client> &client);
    void idleTimedOut(const std::shared_ptr<Client> &client);
    void runNext();
    void runNextLater();
    void lineDone(const QByteArray &answers, bool overflowed);
    void answer(const std::shared_ptr<Client> &client, const QByteArray &answers, bool overflowed);
    // While a line waits for its switches: the next line of another client, when no move can
    // change its answers.
    void runReadingLine();
    void stopWaitingLines(const QString &why);
    void backToLocalWhenIdle();
    void updateConditions();
    // A client leaves: errors still in its queue wait for the next client from its host.
    void keepErrors(const Client &client);
    // Tells a connection that is no client (or no longer one) why, and closes it.
    void refuse(RemoteConnection *connection, const QByteArray &tell);

    SwitchUnit &m_unit;
    std::unique_ptr<RemoteListener> m_listener;
    RemoteInstrument m_instrument;
    RemoteInstrument m_reader; // runs lines that only read while m_instrument's line waits
    QList<std::shared_ptr<Client>> m_clients;
    RefusalLog m_refusals;
    int m_closing = 0;
    std::shared_ptr<Client> m_running; // the client of the line running now, while it is a client
    bool m_runningLine = false;
    bool m_nextPosted = false;
    bool m_settingState = false;
    int m_lastLink = 0;
    int m_lockHolder = 0; // the link holding the lock, 0 for none
    qsizetype m_turn = 0; // the client whose line runs next, when it has one
    int m_idleTimeoutS = DefaultIdleTimeoutS;
    quint16 m_questionable = 0; // the STATus conditions last seen
    quint16 m_operation = 0;
    // Errors left by clients gone, by host ("127.0.0.1"): lxi-tools opens a connection per
    // command, so its SYST:ERR? comes on a connection after the one of its error.
    // A client's errors, kept for its address for a few seconds after it left: lxi-tools opens a
    // connection for each command, and reads the errors of the one before on the next.
    struct LeftErrors {
        QList<ScpiError> errors;
        qint64 leftAtMs = 0; // on the unit's clock
    };

public:
    static constexpr int LeftErrorsMs = 3000;

private:
    QList<ScpiError> takeLeftErrors(const QString &peer);
    Origin originOf(const Client &client) const;
    int m_lastClient = 0;
    QHash<QString, LeftErrors> m_leftErrors;
    static constexpr int MaxLeftErrorHosts = 64;
};
