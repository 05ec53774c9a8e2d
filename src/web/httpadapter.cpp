#include "web/httpadapter.h"

#include <QAbstractHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QMetaEnum>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include <optional>

namespace {

const QString DeadlineName = QStringLiteral("requestDeadline");

QTimer *requestDeadline(QTcpSocket *socket)
{
    return socket->findChild<QTimer *>(DeadlineName, Qt::FindDirectChildrenOnly);
}

} // namespace

QByteArray WebRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

// Counts what each connection sends and refuses connections past the limit, before Qt's HTTP
// server reads anything: its parser keeps a whole request in memory.
class HttpAdapter::LimitedTcpServer final : public QTcpServer {
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        if (m_open >= MaxConnections) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        ++m_open;
        connect(socket, &QObject::destroyed, this, [this] { --m_open; });
        auto *deadline = new QTimer(socket);
        deadline->setObjectName(DeadlineName);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, socket, &QTcpSocket::abort);
        deadline->start(RequestDeadlineMs);
        // Connected before the HTTP server's own slot, so this runs first and sees the new bytes.
        connect(socket, &QTcpSocket::readyRead, this, [socket, received = qint64(0)]() mutable {
            received += socket->bytesAvailable();
            if (received > MaxConnectionBytes) {
                socket->readAll();
                socket->abort();
            }
        });
        addPendingConnection(socket);
    }

private:
    int m_open = 0;
};

class HttpAdapter::Server final : public QAbstractHttpServer {
public:
    Server(Handler handler, HttpAdapter *adapter)
        : m_handler(std::move(handler))
        , m_adapter(adapter)
    {
        connect(this, &QAbstractHttpServer::newWebSocketConnection, adapter, [this] {
            while (hasPendingWebSocketConnections()) {
                std::unique_ptr<QWebSocket> socket = nextPendingWebSocketConnection();
                if (socket)
                    emit m_adapter->webSocketConnected(socket.release());
            }
        });
    }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        WebRequest web;
        const QMetaEnum methods = QMetaEnum::fromType<QHttpServerRequest::Method>();
        web.method = QByteArray(methods.valueToKey(int(request.method()))).toUpper();
        web.path = request.url().path();
        web.query = request.url().query(QUrl::FullyEncoded);
        web.headers = request.headers();
        for (const auto &[key, value] : std::as_const(web.headers))
            web.headerBytes += key.size() + value.size();
        web.body = request.body();
        web.peer = request.remoteAddress();
        web.webSocketUpgrade = web.header("Upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
        if (!web.webSocketUpgrade) {
            web.answerLater = [&request, socket] {
                if (QTimer *deadline = requestDeadline(socket))
                    deadline->stop();
                auto responder =
                    std::make_shared<std::optional<QHttpServerResponder>>(makeResponder(request, socket));
                return WebAnswer([responder, guard = QPointer<QTcpSocket>(socket)](const WebReply &reply) {
                    if (!responder->has_value())
                        return;
                    if (guard && guard->state() == QAbstractSocket::ConnectedState) {
                        write(reply, std::move(**responder));
                        if (QTimer *deadline = requestDeadline(guard))
                            deadline->start(RequestDeadlineMs);
                    }
                    responder->reset();
                });
            };
        }
        WebReply reply = m_handler(web);
        if (reply.status == WebReply::Later)
            return true;
        if (QTimer *deadline = requestDeadline(socket))
            deadline->start(RequestDeadlineMs); // the next request's
        if (web.webSocketUpgrade) {
            // Qt 6.4 hands the socket to its WebSocket server when this returns true, and calls
            // missingHandler() to answer when it returns false.
            if (reply.status == 101) {
                if (QTimer *deadline = requestDeadline(socket))
                    deadline->stop();
                return true;
            }
            m_refusal = std::move(reply);
            return false;
        }
        write(reply, makeResponder(request, socket));
        return true;
    }

    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        write(m_refusal ? *m_refusal : WebReply{404, "text/plain", "Not found\n", {}},
              makeResponder(request, socket));
        m_refusal.reset();
    }

private:
    static void write(const WebReply &reply, QHttpServerResponder &&responder)
    {
        QHttpServerResponse response(reply.contentType, reply.body,
                                     QHttpServerResponse::StatusCode(reply.status));
        for (const auto &[key, value] : reply.headers)
            response.addHeader(key, value);
        response.write(std::move(responder));
    }

    std::optional<WebReply> m_refusal;
    Handler m_handler;
    HttpAdapter *m_adapter;
};

HttpAdapter::HttpAdapter(Handler handler, QObject *parent)
    : QObject(parent)
    , m_server(std::make_unique<Server>(std::move(handler), this))
{
}

HttpAdapter::~HttpAdapter() = default;

bool HttpAdapter::listen(const QHostAddress &address, quint16 port, QString &error)
{
    auto tcp = std::make_unique<LimitedTcpServer>(m_server.get());
    if (!tcp->listen(address, port)) {
        error = tcp->errorString();
        return false;
    }
    m_tcp = tcp.release();
    m_server->bind(m_tcp);
    return true;
}

bool HttpAdapter::isListening() const
{
    return m_tcp && m_tcp->isListening();
}

QHostAddress HttpAdapter::address() const
{
    return m_tcp ? m_tcp->serverAddress() : QHostAddress();
}

quint16 HttpAdapter::port() const
{
    return m_tcp ? m_tcp->serverPort() : 0;
}
