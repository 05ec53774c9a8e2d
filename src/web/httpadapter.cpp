#include "web/httpadapter.h"

#include "config/regularfile.h"

#include <QAbstractHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
#include <QHttpHeaders>
#include <QHttpServerWebSocketUpgradeResponse>
#endif
#include <QElapsedTimer>
#include <QMetaEnum>
#include <QPointer>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

// Qt HTTP Server's two APIs that this program builds on. 6.4 hands the handler the socket and
// makes a responder on request; a WebSocket upgrade is a request whose handler returns true to let
// it through. 6.8 hands the handler a responder, which may be moved out to answer later (the
// connection's next request waits for it), and asks its WebSocket verifiers about an upgrade,
// which can only refuse with a status line. 6.5 to 6.7 had yet other forms.
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
#define TQM540_HTTP_SERVER_68 1
#elif QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
#define TQM540_HTTP_SERVER_68 0
#else
#error "The web page builds on Qt HTTP Server 6.4 (Debian 12) or 6.8 and later (Debian 13)"
#endif

namespace {

// The timer hangs on the socket under this name, so it can be found from the socket alone and is
// deleted with it.
const QString DeadlineName = QStringLiteral("requestDeadline");

// Null when the socket has no such timer, so callers test the result before using it.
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
// server reads anything: its parser keeps a whole request in memory. With a TLS configuration a
// connection reaches the HTTP server once its handshake is done; one whose first byte is no TLS
// record (plain HTTP, "GET / ...") hears in plain text where the page is instead.
class HttpAdapter::LimitedTcpServer final : public QTcpServer {
public:
    LimitedTcpServer(const QSslConfiguration *tls, QObject *parent)
        : QTcpServer(parent)
        , m_tls(tls ? std::make_optional(*tls) : std::nullopt)
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        if (m_tls) {
            awaitFirstByte(descriptor);
            return;
        }
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        if (!admits(socket->peerAddress())) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        serve(socket, RequestDeadlineMs);
        addPendingConnection(socket);
    }

private:
    // A connection whose first byte has not come yet: the descriptor alone, so that nothing reads
    // it before the byte is looked at.
    struct Waiting {
        QPointer<QSocketNotifier> notifier;
        QHostAddress peer;
    };

    // Whether another connection from peer may open now. Counted by what is still open: Qt's HTTP
    // server cuts every connection of a socket it hands to its WebSocket server, a destroyed() of
    // ours among them.
    bool admits(const QHostAddress &peer)
    {
        m_sockets.removeIf([](const QPointer<QTcpSocket> &open) {
            return !open || open->state() == QAbstractSocket::UnconnectedState;
        });
        m_waiting.removeIf([](const Waiting &waiting) { return !waiting.notifier; });
        const auto same = [&peer](const QHostAddress &other) {
            return other.isEqual(peer, QHostAddress::TolerantConversion);
        };
        const auto fromPeer = std::count_if(m_sockets.cbegin(), m_sockets.cend(),
                                            [&](const auto &open) { return same(open->peerAddress()); }) +
                              std::count_if(m_waiting.cbegin(), m_waiting.cend(),
                                            [&](const Waiting &w) { return same(w.peer); });
        return m_sockets.size() + m_waiting.size() < MaxConnections && fromPeer < MaxConnectionsPerAddress;
    }

    // Counts the socket, bounds what it may send and starts its deadline.
    void serve(QTcpSocket *socket, int deadlineMs)
    {
        m_sockets.append(socket);
        auto *deadline = new QTimer(socket);
        deadline->setObjectName(DeadlineName);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, socket, &QTcpSocket::abort);
        deadline->start(qMax(deadlineMs, 0));
        // Connected before the HTTP server's own slot, so this runs first and sees the new bytes.
        connect(socket, &QTcpSocket::readyRead, this, [socket, received = qint64(0)]() mutable {
            received += socket->bytesAvailable();
            if (received > MaxConnectionBytes) {
                socket->readAll();
                socket->abort();
            }
        });
    }

    void awaitFirstByte(qintptr descriptor)
    {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        QHostAddress peer;
        if (::getpeername(int(descriptor), reinterpret_cast<sockaddr *>(&address), &length) == 0)
            peer.setAddress(reinterpret_cast<const sockaddr *>(&address));
        if (peer.isNull() || !admits(peer)) {
            ::close(int(descriptor));
            return;
        }
        auto *notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
        m_waiting.append({notifier, peer});
        auto opened = std::make_shared<QElapsedTimer>();
        opened->start();
        // Within the request deadline too: a client that never sends holds nothing for long.
        QTimer::singleShot(RequestDeadlineMs, notifier, [notifier, descriptor] {
            notifier->setEnabled(false);
            ::close(int(descriptor));
            notifier->deleteLater();
        });
        connect(notifier, &QSocketNotifier::activated, this, [this, notifier, descriptor, opened] {
            unsigned char first = 0;
            const ssize_t n = ::recv(int(descriptor), &first, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                return;
            notifier->setEnabled(false);
            notifier->deleteLater();
            if (n <= 0) {
                ::close(int(descriptor));
                return;
            }
            const int left = RequestDeadlineMs - int(opened->elapsed());
            // A TLS record of the handshake starts with 22.
            if (first == 0x16)
                startTls(descriptor, left);
            else
                answerPlainHttp(descriptor, left);
        });
    }

    void startTls(qintptr descriptor, int deadlineMs)
    {
        auto *tls = new QSslSocket(this);
        if (!tls->setSocketDescriptor(descriptor)) {
            ::close(int(descriptor));
            delete tls;
            return;
        }
        serve(tls, deadlineMs);
        // Until the handshake is done the socket is this server's: one that fails, runs past the
        // deadline (aborted above) or is closed goes here.
        const QMetaObject::Connection unfinished =
            connect(tls, &QAbstractSocket::disconnected, tls, &QObject::deleteLater);
        // Qt's HTTP server takes it on pendingConnectionAvailable, which addPendingConnection() emits.
        connect(tls, &QSslSocket::encrypted, this, [this, tls, unfinished] {
            disconnect(unfinished);
            addPendingConnection(tls);
        });
        tls->setSslConfiguration(*m_tls);
        tls->startServerEncryption();
    }

    // A browser sent plain HTTP to the HTTPS port (http://unit:8443/): one fixed answer that says
    // where the page is, rather than a connection closed without a word. What the client sends is
    // read and dropped, so that the close after the answer does not reset it unread.
    void answerPlainHttp(qintptr descriptor, int deadlineMs)
    {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            ::close(int(descriptor));
            delete socket;
            return;
        }
        serve(socket, deadlineMs);
        connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::bytesWritten, socket, [socket] {
            if (socket->bytesToWrite() == 0)
                ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
        });
        const QHostAddress local = socket->localAddress();
        const QString host = local.protocol() == QAbstractSocket::IPv6Protocol
                                 ? QStringLiteral("[%1]").arg(local.toString())
                                 : local.toString();
        const QByteArray body =
            QStringLiteral("This unit's web page is served over HTTPS only: https://%1:%2/\n")
                .arg(host)
                .arg(socket->localPort())
                .toUtf8();
        socket->write(
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
            QByteArray::number(body.size()) +
            "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n" +
            body);
    }

public:
#if TQM540_HTTP_SERVER_68
    // The connection a request came on, by its peer's address and port (Qt 6.8 hands a handler
    // the request without its socket); null when it has gone.
    QTcpSocket *socketOf(const QHttpServerRequest &request) const
    {
        return socketOf(request.remoteAddress(), request.remotePort());
    }
    QTcpSocket *socketOf(const QHostAddress &peer, quint16 port) const
    {
        for (const QPointer<QTcpSocket> &socket : m_sockets)
            if (socket && socket->peerPort() == port && socket->peerAddress() == peer)
                return socket;
        return nullptr;
    }
#endif

private:
    QList<QPointer<QTcpSocket>> m_sockets; // the connections open, or closed since the last count
    QList<Waiting> m_waiting;
    // A copy, so a later setTls() does not change a server that is already listening; empty means
    // plain HTTP.
    std::optional<QSslConfiguration> m_tls;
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
                if (!socket)
                    break;
#if TQM540_HTTP_SERVER_68
                // Qt 6.8 hands the connection to its WebSocket server without a parent, and the
                // WebSocket does not take it: it goes with the WebSocket here.
                if (QTcpSocket *tcp = m_adapter->m_tcp ? m_adapter->m_tcp->socketOf(socket->peerAddress(),
                                                                                    socket->peerPort())
                                                       : nullptr;
                    tcp && !tcp->parent())
                    tcp->setParent(socket.get());
#endif
                // Before it reads anything past the handshake: Qt's own limits are 2 GiB.
                socket->setMaxAllowedIncomingFrameSize(MaxWebSocketMessageBytes);
                socket->setMaxAllowedIncomingMessageSize(MaxWebSocketMessageBytes);
                emit m_adapter->webSocketConnected(socket.release());
            }
        });
#if TQM540_HTTP_SERVER_68
        addWebSocketUpgradeVerifier(adapter, [this](const QHttpServerRequest &request) {
            QTcpSocket *socket = m_adapter->m_tcp ? m_adapter->m_tcp->socketOf(request) : nullptr;
            const WebReply reply = m_handler(toWebRequest(request, socket));
            if (QTimer *deadline = socket ? requestDeadline(socket) : nullptr) {
                if (reply.status == 101)
                    deadline->stop();
                else
                    deadline->start(RequestDeadlineMs);
            }
            if (reply.status == 101)
                return QHttpServerWebSocketUpgradeResponse::accept();
            // The refusal is a status line alone: its text is the reply's first line.
            QByteArray reason = reply.body.left(reply.body.indexOf('\n')).trimmed();
            reason.replace('\r', ' ');
            return QHttpServerWebSocketUpgradeResponse::deny(reply.status, reason);
        });
#endif
    }

protected:
#if TQM540_HTTP_SERVER_68
    bool handleRequest(const QHttpServerRequest &request, QHttpServerResponder &responder) override
    {
        QTcpSocket *socket = m_adapter->m_tcp ? m_adapter->m_tcp->socketOf(request) : nullptr;
        WebRequest web = toWebRequest(request, socket);
        web.answerLater = [&responder, socket] {
            if (QTimer *deadline = socket ? requestDeadline(socket) : nullptr)
                deadline->stop();
            return answerWith(std::move(responder), socket);
        };
        const WebReply reply = m_handler(web);
        if (reply.status == WebReply::Later)
            return true;
        if (QTimer *deadline = socket ? requestDeadline(socket) : nullptr)
            deadline->start(RequestDeadlineMs); // the next request's
        write(reply, responder);
        return true;
    }

    void missingHandler(const QHttpServerRequest &, QHttpServerResponder &responder) override
    {
        write(WebReply{404, "text/plain", "Not found\n", {}}, responder);
    }
#else
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        WebRequest web = toWebRequest(request, socket);
        if (web.webSocketUpgrade) {
            const WebReply reply = m_handler(web);
            // Qt 6.4 hands the socket to its WebSocket server when this returns true, and calls
            // missingHandler() to answer when it returns false.
            if (QTimer *deadline = requestDeadline(socket)) {
                if (reply.status == 101)
                    deadline->stop();
                else
                    deadline->start(RequestDeadlineMs);
            }
            if (reply.status == 101)
                return true;
            m_refusal = reply;
            return false;
        }
        Answers *answers = answersOf(socket, request);
        if (answers->waiting.size() >= Answers::MaxWaiting) {
            socket->abort();
            return true;
        }
        // In the connection's order, placed before the handler runs: it may answer from within.
        auto place = std::make_shared<std::optional<WebReply>>();
        answers->waiting.push_back(place);
        web.answerLater = [place, answers = QPointer<Answers>(answers), socket] {
            return WebAnswer([place, answers, socket](const WebReply &reply) {
                if (place->has_value() || !answers)
                    return;
                *place = reply;
                flush(*answers, socket);
            });
        };
        const WebReply reply = m_handler(web);
        if (reply.status != WebReply::Later)
            *place = reply;
        flush(*answers, socket);
        return true;
    }

    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        QHttpServerResponder responder = makeResponder(request, socket);
        write(m_refusal ? *m_refusal : WebReply{404, "text/plain", "Not found\n", {}}, responder);
        m_refusal.reset();
    }
#endif

private:
#if !TQM540_HTTP_SERVER_68
    // Qt 6.4 hands over each request of a connection as soon as it has read it, and a responder
    // writes at once: an answer given later (a login held back) would come after those of the
    // requests sent behind it. So the answers of a connection wait here, in its requests' order,
    // until those before them have gone out, as HTTP/1.1 asks of pipelined requests. A
    // connection with MaxWaiting of them is closed: a client that never reads must not pile them
    // up.
    struct Answers final : QObject {
        static constexpr size_t MaxWaiting = 16;
        Answers(QTcpSocket *socket, const QHttpServerRequest &request)
            : QObject(socket)
            , request(request)
        {
        }
        // Qt's one request object of the connection, which lives as long as the connection; a
        // responder made of it writes to the socket alone.
        const QHttpServerRequest &request;
        std::deque<std::shared_ptr<std::optional<WebReply>>> waiting; // empty while not answered
    };

    static Answers *answersOf(QTcpSocket *socket, const QHttpServerRequest &request)
    {
        static const QString name = QStringLiteral("answers");
        if (auto *answers =
                dynamic_cast<Answers *>(socket->findChild<QObject *>(name, Qt::FindDirectChildrenOnly)))
            return answers;
        auto *answers = new Answers(socket, request);
        answers->setObjectName(name);
        return answers;
    }

    // Writes the answers that are ready, in order, up to the first one that is not.
    static void flush(Answers &answers, QTcpSocket *socket)
    {
        while (!answers.waiting.empty() && answers.waiting.front()->has_value()) {
            const WebReply reply = std::move(**answers.waiting.front());
            answers.waiting.pop_front();
            if (socket->state() != QAbstractSocket::ConnectedState)
                continue;
            QHttpServerResponder responder = makeResponder(answers.request, socket);
            write(reply, responder);
        }
        // The connection's deadline waits while an answer does; then it is the next request's.
        if (QTimer *deadline = requestDeadline(socket)) {
            if (answers.waiting.empty())
                deadline->start(RequestDeadlineMs);
            else
                deadline->stop();
        }
    }
#endif

    static WebRequest toWebRequest(const QHttpServerRequest &request, QTcpSocket *socket)
    {
        WebRequest web;
        const QMetaEnum methods = QMetaEnum::fromType<QHttpServerRequest::Method>();
        web.method = QByteArray(methods.valueToKey(int(request.method()))).toUpper();
        web.path = request.url().path();
        web.query = request.url().query(QUrl::FullyEncoded);
#if TQM540_HTTP_SERVER_68
        web.headers = request.headers().toListOfPairs();
#else
        web.headers = request.headers();
#endif
        for (const auto &[key, value] : std::as_const(web.headers))
            web.headerBytes += key.size() + value.size();
        web.body = request.body();
        web.peer = request.remoteAddress();
        web.secure = qobject_cast<QSslSocket *>(socket) != nullptr;
        web.webSocketUpgrade = web.header("Upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
        return web;
    }

#if TQM540_HTTP_SERVER_68
    // A reply for later: once, and only while the client is still there.
    static WebAnswer answerWith(QHttpServerResponder &&responder, QTcpSocket *socket)
    {
        auto kept = std::make_shared<std::optional<QHttpServerResponder>>(std::move(responder));
        return WebAnswer([kept, guard = QPointer<QTcpSocket>(socket)](const WebReply &reply) {
            if (!kept->has_value())
                return;
            if (guard && guard->state() == QAbstractSocket::ConnectedState) {
                write(reply, **kept);
                if (QTimer *deadline = requestDeadline(guard))
                    deadline->start(RequestDeadlineMs);
            }
            kept->reset();
        });
    }
#endif

    static void write(const WebReply &reply, QHttpServerResponder &responder)
    {
        QHttpServerResponse response(reply.contentType, reply.body,
                                     QHttpServerResponse::StatusCode(reply.status));
#if TQM540_HTTP_SERVER_68
        QHttpHeaders headers = response.headers();
        for (const auto &[key, value] : reply.headers)
            headers.append(key, value);
        response.setHeaders(std::move(headers));
        responder.sendResponse(response);
#else
        for (const auto &[key, value] : reply.headers)
            response.addHeader(key, value);
        response.write(std::move(responder));
#endif
    }

#if !TQM540_HTTP_SERVER_68
    std::optional<WebReply> m_refusal;
#endif
    Handler m_handler;
    HttpAdapter *m_adapter;
};

HttpAdapter::HttpAdapter(Handler handler, QObject *parent)
    : QObject(parent)
    , m_server(std::make_unique<Server>(std::move(handler), this))
{
}

// Defaulted here, where Server is a complete type, as unique_ptr needs to delete it.
HttpAdapter::~HttpAdapter() = default;

namespace {

// A certificate chain or a key is a few KiB; anything far larger is no PEM file of ours.
constexpr qint64 MaxPemBytes = 1 << 20;

// The bytes of a PEM file, read by the configuration reader's rules (a FIFO would block the
// start, /dev/zero never end); false with why in error.
bool readPem(const QString &fileName, QByteArray &bytes, QString &error)
{
    const RegularFile::Contents file = RegularFile::read(fileName, MaxPemBytes);
    switch (file.status) {
    case RegularFile::Status::Read: bytes = file.bytes; return true;
    case RegularFile::Status::TooLarge:
        error = QStringLiteral("%1: larger than %2 bytes, no PEM file").arg(fileName).arg(MaxPemBytes);
        return false;
    case RegularFile::Status::Missing:
    case RegularFile::Status::DanglingLink:
    case RegularFile::Status::NotRegular:
    case RegularFile::Status::SymbolicLink: // read() follows links: not told here
    case RegularFile::Status::Unreadable: break;
    }
    error = QStringLiteral("%1: %2").arg(fileName, file.reason);
    return false;
}

} // namespace

bool HttpAdapter::readCertificate(const QString &certificateFile, const QString &keyFile,
                                  QSslConfiguration &tls, QString &error)
{
    QByteArray certificatePem;
    if (!readPem(certificateFile, certificatePem, error))
        return false;
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certificatePem, QSsl::Pem);
    if (chain.isEmpty() || chain.constFirst().isNull()) {
        error = QStringLiteral("%1: no PEM certificate").arg(certificateFile);
        return false;
    }
    QByteArray pem;
    if (!readPem(keyFile, pem, error))
        return false;
    QSslKey privateKey;
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec}) {
        privateKey = QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!privateKey.isNull())
            break;
    }
    if (privateKey.isNull()) {
        error = QStringLiteral("%1: no PEM private key (RSA or EC) without a passphrase").arg(keyFile);
        return false;
    }
    QSslConfiguration read = QSslConfiguration::defaultConfiguration();
    read.setLocalCertificateChain(chain);
    read.setPrivateKey(privateKey);
    read.setPeerVerifyMode(QSslSocket::VerifyNone);
    // A key of another pair would fail every handshake: the TLS library checks the two when it
    // makes a server's context, which a server socket does first, before a byte comes. Over one
    // end of a socket pair of this process's own, which nothing ever writes to.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
        QSslSocket probe;
        if (probe.setSocketDescriptor(ends[0])) {
            probe.setSslConfiguration(read);
            probe.startServerEncryption();
        } else {
            ::close(ends[0]);
        }
        ::close(ends[1]);
        if (probe.error() == QAbstractSocket::SslInternalError) {
            // A key of another pair leaves nothing in the TLS library's own error text.
            QString why = probe.errorString().trimmed();
            if (why.endsWith(QLatin1Char(':')))
                why = QStringLiteral("the private key is not the certificate's");
            error = QStringLiteral("%1 and %2 cannot serve HTTPS: %3").arg(certificateFile, keyFile, why);
            return false;
        }
    }
    tls = read;
    return true;
}

void HttpAdapter::setTls(const QSslConfiguration &tls)
{
    m_tls = std::make_unique<QSslConfiguration>(tls);
}

bool HttpAdapter::isHttps() const
{
    return m_tls != nullptr;
}

bool HttpAdapter::listen(const QHostAddress &address, quint16 port, QString &error)
{
    // Held by the unique_ptr until listen() succeeds: on failure it is deleted and m_tcp keeps its
    // value. A null m_tls makes a plain HTTP server.
    auto tcp = std::make_unique<LimitedTcpServer>(m_tls.get(), m_server.get());
    if (!tcp->listen(address, port)) {
        error = tcp->errorString();
        return false;
    }
    // The HTTP server is its parent and deletes it; m_tcp only refers to it.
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
    // After listening on port 0 this is the port the system picked; 0 means there is no server
    // yet.
    return m_tcp ? m_tcp->serverPort() : 0;
}
