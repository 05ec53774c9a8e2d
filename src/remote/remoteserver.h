#pragma once

#include "remote/remoteinstrument.h"
#include "remote/scpilineframer.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

#include <memory>

class QTcpSocket;
class SwitchUnit;

// The TCP side of remote control: accepts up to MaxClients connections, cuts what they send into
// lines, and runs the lines of all clients one at a time, in the order they arrived, through one
// RemoteInstrument on the unit's thread. A line's answers go back to its client in one write.
//
// A connection is closed at once, and logged, when it is one too many or when a line looks like
// HTTP (a web page must not be able to drive the switches through the port). A line over 4 KiB
// queues -363 and the connection stays open. When the last client leaves, the unit returns to
// local control once the lines it sent have run.
class RemoteServer final : public QObject {
    Q_OBJECT

public:
    static constexpr int MaxClients = 8;
    static constexpr quint16 DefaultPort = 5025;

    // The unit must outlive the server.
    explicit RemoteServer(SwitchUnit &unit, QObject *parent = nullptr);
    ~RemoteServer() override;
    RemoteServer(const RemoteServer &) = delete;
    RemoteServer &operator=(const RemoteServer &) = delete;

    // "[ADDR:]PORT" as the --listen option takes it: "5025" -> 127.0.0.1:5025, "0.0.0.0:5025",
    // "[::1]:5025". False, with why in error, for anything else.
    static bool parseListenAddress(const QString &text, QHostAddress &address, quint16 &port, QString &error);

    // Starts listening; an address other than loopback is logged. False with the reason in error.
    bool listen(const QHostAddress &address, quint16 port, QString &error);
    void close(); // closes every connection too
    bool isListening() const { return m_server.isListening(); }
    QHostAddress address() const { return m_server.serverAddress(); }
    quint16 port() const { return m_server.serverPort(); }
    QString addressText() const; // "127.0.0.1:5025"
    int clientCount() const { return int(m_clients.size()); }

signals:
    void listeningChanged();
    void clientCountChanged(int count);

private:
    struct Client {
        QTcpSocket *socket = nullptr;
        QString peer;
        ScpiLineFramer framer;
    };
    struct Pending {
        QPointer<QTcpSocket> socket;
        QString peer;
        QByteArray line;
        bool overrun = false;
    };

    void acceptConnections();
    void readClient(QTcpSocket *socket);
    void dropClient(QTcpSocket *socket);
    void runNext();
    void lineDone(const QByteArray &answers);
    void backToLocalWhenIdle();

    SwitchUnit &m_unit;
    QTcpServer m_server;
    RemoteInstrument m_instrument;
    QList<std::shared_ptr<Client>> m_clients;
    QList<Pending> m_pending;
    QPointer<QTcpSocket> m_running; // the client of the line running now
    bool m_runningLine = false;
    bool m_inRunNext = false;
};
