#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QSslConfiguration;
class QWebSocket;
struct WebReply;

// A reply sent after the handler returned (a login held back, a change that waits for the unit):
// calling it again, or after the client went, does nothing.
using WebAnswer = std::function<void(const WebReply &reply)>;

// One request as the web page's handlers see it: Qt parsed it, nothing here is parsed by hand.
struct WebRequest {
    QByteArray method; // "GET", "HEAD", "POST", ...
    QString path;      // decoded, without the query
    QString query;     // "a=1&b=2", as sent
    QList<QPair<QByteArray, QByteArray>> headers;
    qsizetype headerBytes = 0; // names and values together
    QByteArray body;
    QHostAddress peer;
    // A WebSocket handshake: the handler answers 101 to let it through (the socket then comes
    // out of webSocketConnected), anything else refuses it with that reply.
    bool webSocketUpgrade = false;
    // It came over HTTPS (cookies then carry Secure).
    bool secure = false;
    // For a reply that comes later: the handler calls this, keeps what it returns and returns a
    // WebReply with status WebReply::Later. Not for WebSocket upgrades. The connection's request
    // deadline waits meanwhile.
    std::function<WebAnswer()> answerLater;
    // The first value of a header, its name in any case; empty when absent.
    QByteArray header(const QByteArray &name) const;
};

struct WebReply {
    static constexpr int Later = 0; // answered through WebRequest::answerLater
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
};

// The one place that knows Qt HTTP Server's API, a technical preview that changed after Qt 6.4
// (the request handler's signature, the responder, the WebSocket hand-over): the rest of the web
// page deals in WebRequest and WebReply. It also bounds what a client may make the server hold: a
// connection that sends more than MaxConnectionBytes is closed, connections past MaxConnections,
// or past MaxConnectionsPerAddress from one client address, are refused at once (slow clients from
// one address cannot hold every connection), and a connection that has not completed a request
// RequestDeadlineMs after it opened or after its last request is closed (a client that sends its headers a
// byte at a time holds no connection for long). An accepted WebSocket has no deadline; a message (or frame)
// it receives over MaxWebSocketMessageBytes closes it, as Qt would otherwise gather the fragments of a
// message without end in memory.
//
// Over HTTPS the same limits hold from the first byte: the TLS handshake runs within the request
// deadline and counts among the open connections. (Qt's own QAbstractHttpServer::sslSetup() only
// reaches the server its listen() makes, which has none of these limits: the adapter makes the
// encrypted sockets itself.)
class HttpAdapter final : public QObject {
    Q_OBJECT

public:
    static constexpr int MaxConnections = 64;
    // A browser opens at most 6 connections to a host, and one more for the live page.
    static constexpr int MaxConnectionsPerAddress = 16;
    static constexpr qint64 MaxConnectionBytes = 1 << 20;
    static constexpr int RequestDeadlineMs = 10'000;
    static constexpr quint64 MaxWebSocketMessageBytes = 64 * 1024;

    using Handler = std::function<WebReply(const WebRequest &)>;
    explicit HttpAdapter(Handler handler, QObject *parent = nullptr);
    ~HttpAdapter() override;

    // Reads a certificate (PEM, the unit's own first, then any chain) and its private key (PEM,
    // RSA or EC) into a TLS configuration for a server; false with the reason when they cannot be
    // read.
    static bool readCertificate(const QString &certificateFile, const QString &keyFile,
                                QSslConfiguration &tls, QString &error);
    // HTTPS with tls from the next listen() on.
    void setTls(const QSslConfiguration &tls);
    bool isHttps() const;

    bool listen(const QHostAddress &address, quint16 port, QString &error);
    bool isListening() const;
    QHostAddress address() const;
    quint16 port() const;

signals:
    // A WebSocket upgrade was accepted; the socket belongs to the receiver (parent it or delete it).
    void webSocketConnected(QWebSocket *socket);

private:
    class Server;
    class LimitedTcpServer;
    std::unique_ptr<Server> m_server;
    LimitedTcpServer *m_tcp = nullptr;
    std::unique_ptr<QSslConfiguration> m_tls;
};
