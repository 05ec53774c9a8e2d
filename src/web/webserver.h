#pragma once

#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class HttpAdapter;
class QSslConfiguration;
class QWebSocket;
class SwitchUnit;
struct WebReply;
struct WebRequest;

// The unit's web page, read-only: the welcome page (/ and /lxi), the identification document
// (/lxi/identification), the unit's state as JSON (/api/state) and the same pushed over a
// WebSocket (/api/live) to every open page when the switches, labels, status line, health counters
// or remote control change. It reads the unit through its signals and getters and changes nothing.
//
// Every reply carries a strict Content-Security-Policy and X-Frame-Options: DENY. A request whose
// Host header is not one of the machine's names or addresses is refused (a page elsewhere cannot
// reach the unit through DNS rebinding), as are WebSocket upgrades from a foreign Origin, headers
// over MaxHeaderBytes, bodies over MaxBodyBytes and methods other than GET and HEAD.
class WebServer final : public QObject {
    Q_OBJECT

public:
    static constexpr quint16 DefaultPort = 8080;
    static constexpr qsizetype MaxHeaderBytes = 8 * 1024;
    static constexpr qsizetype MaxBodyBytes = 16 * 1024;
    static constexpr int MaxLivePages = 32;

    explicit WebServer(SwitchUnit &unit, QObject *parent = nullptr);
    ~WebServer() override;

    // "[ADDR:]PORT"; ADDR defaults to 127.0.0.1 (the same rules as --listen otherwise).
    static bool parseAddress(const QString &text, QHostAddress &address, quint16 &port, QString &error);
    // HTTPS with tls (HttpAdapter::readCertificate) from the next listen() on.
    void setTls(const QSslConfiguration &tls);
    bool isHttps() const;
    bool listen(const QHostAddress &address, quint16 port, QString &error);
    bool isListening() const;
    QString addressText() const; // "127.0.0.1:8080"
    quint16 port() const;        // the port it listens on (port 0 given: the one picked)
    // Where remote control listens, for the VISA resources the page and the identification name;
    // port 0 while it does not listen.
    void setScpiEndpoint(const QHostAddress &address, quint16 port);
    int livePageCount() const { return int(m_live.size()); }

    // The documents, for the handlers and the tests.
    QJsonObject state() const;
    QByteArray identificationXml() const;

private:
    WebReply handle(const WebRequest &request);
    bool hostAllowed(const QByteArray &host) const;
    WebReply liveUpgrade(const WebRequest &request) const;
    void acceptLivePage(QWebSocket *socket);
    void schedulePush();
    void push();
    QStringList
    addresses(QAbstractSocket::NetworkLayerProtocol protocol = QAbstractSocket::AnyIPProtocol) const;
    QStringList visaResources() const;

    SwitchUnit &m_unit;
    HttpAdapter *m_http;
    QHostAddress m_scpiAddress;
    quint16 m_scpiPort = 0;
    QList<QWebSocket *> m_live;
    bool m_pushPending = false;
    QByteArray m_lastPushed;
};
