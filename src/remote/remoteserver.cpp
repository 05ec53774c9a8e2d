#include "remote/remoteserver.h"

#include "remote/scpiparser.h"
#include "unit/switchunit.h"

#include <QTcpSocket>

namespace {

QString hostText(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4).toString();
    return QLatin1Char('[') + address.toString() + QLatin1Char(']');
}

QString peerText(const QTcpSocket *socket)
{
    return hostText(socket->peerAddress()) + QLatin1Char(':') + QString::number(socket->peerPort());
}

} // namespace

RemoteServer::RemoteServer(SwitchUnit &unit, QObject *parent)
    : QObject(parent)
    , m_unit(unit)
    , m_instrument(unit)
{
    m_server.setMaxPendingConnections(MaxClients + 1);
    connect(&m_server, &QTcpServer::newConnection, this, &RemoteServer::acceptConnections);
}

RemoteServer::~RemoteServer()
{
    close();
}

bool RemoteServer::parseListenAddress(const QString &text, QHostAddress &address, quint16 &port,
                                      QString &error)
{
    QString host = QStringLiteral("127.0.0.1");
    QString portText = text.trimmed();
    const qsizetype colon = portText.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        host = portText.left(colon);
        portText = portText.mid(colon + 1);
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
        if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
            host = QStringLiteral("127.0.0.1");
    }
    bool ok = false;
    const uint number = portText.toUInt(&ok);
    if (!ok || number > 65535) {
        error = QStringLiteral("\"%1\" is no port (0 to 65535)").arg(portText);
        return false;
    }
    QHostAddress parsed;
    if (!parsed.setAddress(host)) {
        error = QStringLiteral("\"%1\" is no IP address").arg(host);
        return false;
    }
    address = parsed;
    port = quint16(number);
    return true;
}

bool RemoteServer::listen(const QHostAddress &address, quint16 port, QString &error)
{
    close();
    if (!m_server.listen(address, port)) {
        error = m_server.errorString();
        return false;
    }
    if (!address.isLoopback())
        m_unit.appendLog(QStringLiteral("Remote control listens on %1, beyond this computer: every host that "
                                        "reaches this address can drive the switches")
                             .arg(addressText()));
    else
        m_unit.appendLog(QStringLiteral("Remote control listens on %1").arg(addressText()));
    emit listeningChanged();
    return true;
}

void RemoteServer::close()
{
    const bool was = m_server.isListening();
    m_server.close();
    const QList<std::shared_ptr<Client>> clients = m_clients;
    for (const std::shared_ptr<Client> &client : clients) {
        client->socket->disconnect(this);
        client->socket->abort();
        client->socket->deleteLater();
    }
    const bool hadClients = !m_clients.isEmpty();
    m_clients.clear();
    if (hadClients)
        emit clientCountChanged(0);
    if (was)
        emit listeningChanged();
}

QString RemoteServer::addressText() const
{
    return hostText(m_server.serverAddress()) + QLatin1Char(':') + QString::number(m_server.serverPort());
}

void RemoteServer::acceptConnections()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        if (m_clients.size() >= MaxClients) {
            m_unit.appendLog(QStringLiteral("Remote: connection from %1 closed: already %2 clients")
                                 .arg(peerText(socket))
                                 .arg(MaxClients));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto client = std::make_shared<Client>();
        client->socket = socket;
        client->peer = peerText(socket);
        m_clients.append(client);
        m_unit.appendLog(QStringLiteral("Remote: client %1 connected").arg(client->peer));
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readClient(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { dropClient(socket); });
        emit clientCountChanged(clientCount());
    }
}

void RemoteServer::readClient(QTcpSocket *socket)
{
    std::shared_ptr<Client> client;
    for (const std::shared_ptr<Client> &c : std::as_const(m_clients)) {
        if (c->socket == socket)
            client = c;
    }
    if (!client)
        return;
    const QByteArray bytes = socket->readAll();
    for (const ScpiLineFramer::Line &line : client->framer.feed(bytes)) {
        if (!line.overrun && ScpiParser::looksLikeHttp(line.text)) {
            m_unit.appendLog(QStringLiteral("Remote: connection from %1 closed: it sent an HTTP request")
                                 .arg(client->peer));
            socket->abort(); // emits disconnected: the client is dropped
            break;
        }
        m_pending.append(Pending{socket, client->peer, line.text, line.overrun});
    }
    runNext();
}

void RemoteServer::dropClient(QTcpSocket *socket)
{
    for (qsizetype i = 0; i < m_clients.size(); ++i) {
        if (m_clients[i]->socket != socket)
            continue;
        const QString peer = m_clients[i]->peer;
        // Lines may have arrived with the close: lxi-tools sends a command and closes at once.
        if (socket->bytesAvailable() > 0 && socket->state() != QAbstractSocket::UnconnectedState)
            readClient(socket);
        m_unit.appendLog(QStringLiteral("Remote: client %1 gone").arg(peer));
        m_clients.removeAt(i);
        socket->deleteLater();
        emit clientCountChanged(clientCount());
        break;
    }
    backToLocalWhenIdle();
}

void RemoteServer::runNext()
{
    if (m_inRunNext)
        return; // a line completed at once, inside the loop below: the loop goes on
    m_inRunNext = true;
    while (!m_runningLine && !m_pending.isEmpty()) {
        const Pending next = m_pending.takeFirst();
        if (next.overrun) {
            m_instrument.queueError({ScpiError::InputBufferOverrun, QStringLiteral("a line over 4 KiB")});
            continue;
        }
        m_runningLine = true;
        m_running = next.socket;
        m_instrument.runLine(next.line, next.peer, [this](const QByteArray &answers) {
            lineDone(answers);
            runNext();
        });
    }
    m_inRunNext = false;
    backToLocalWhenIdle();
}

void RemoteServer::lineDone(const QByteArray &answers)
{
    if (!answers.isEmpty() && m_running && m_running->state() == QAbstractSocket::ConnectedState) {
        m_running->write(answers + '\n');
        // Out now rather than on the socket's next write notification, a turn of the event loop
        // later: a script waits for each answer before it asks again.
        m_running->flush();
    }
    m_running = nullptr;
    m_runningLine = false;
}

void RemoteServer::backToLocalWhenIdle()
{
    if (m_clients.isEmpty() && m_pending.isEmpty() && !m_runningLine &&
        m_unit.remoteState() != SwitchUnit::RemoteState::Local)
        m_unit.setRemoteState(SwitchUnit::RemoteState::Local);
}
