#pragma once

#include "unit/move.h"
#include "web/httpadapter.h"
#include "web/passwordchecker.h"
#include "web/webpassword.h"
#include "web/websession.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

class HttpAdapter;
class QSslConfiguration;
class QTimer;
class QWebSocket;
class RemoteServer;
class SwitchUnit;
class Vxi11Server;

// The unit's web page: the welcome page (/ and /lxi), the identification document
// (/lxi/identification), the unit's state as JSON (/api/state) and the same pushed over a
// WebSocket (/api/live) to every open page when the switches, labels, status line, health counters
// or remote control change, and the recent log (/api/log). It reads the unit through its signals
// and getters.
//
// After a login (the password of WebPassword; none set: nobody logs in) a page may change the
// unit: each login is an origin of the unit's requests, so its moves are checked, ordered and
// confirmed as a script's are, and the window shows them as remote control. The unit refuses them
// while remote control is off and while a client has locked local control out (SYSTem:RWLock);
// its labels and file names follow the label and MMEMory commands' rules, and the page hears their
// errors in the form a script reads them. Every changing request needs the session cookie,
// the session's CSRF token in X-CSRF-Token and an Origin that is the unit's own; failed logins
// make the client's next attempt wait (WebSessions).
//
// Every reply carries a strict Content-Security-Policy and X-Frame-Options: DENY. A request whose
// Host header is not one of the machine's names or addresses is refused (a page elsewhere cannot
// reach the unit through DNS rebinding), as are WebSocket upgrades from a foreign Origin or with a
// session that is not one, headers over MaxHeaderBytes and bodies over MaxBodyBytes.
class WebServer final : public QObject {
    Q_OBJECT

public:
    static constexpr quint16 DefaultPort = 8080;
    static constexpr qsizetype MaxHeaderBytes = 8 * 1024;
    static constexpr qsizetype MaxBodyBytes = 16 * 1024;
    static constexpr int MaxLivePages = 32;
    // Of them, from one client address: a client cannot take every live page for itself.
    static constexpr int MaxLivePagesPerAddress = 4;
    // A live page that stops reading (a laptop asleep, a client that never reads) is sent nothing
    // more while this much still waits for it; once it has read that, it gets the state as it is
    // then, not the states it missed.
    static constexpr qint64 MaxLiveBacklogBytes = 64 * 1024;
    static constexpr char CookieName[] = "tqm540_session";
    static constexpr int MaxLogLines = 500;
    static constexpr int MaxDescriptionLength = 255;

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
    // The remote control the page's changes go through, and VXI-11 for the TCPIP::host::INSTR
    // resources; both must outlive this. Without it the page changes nothing.
    void setRemoteControl(RemoteServer *remote, const Vxi11Server *vxi11);
    // Where the password and the description are kept (tests give their own).
    void setPasswordPath(const QString &path) { m_passwordPath = path; }
    void setDescriptionPath(const QString &path);
    int livePageCount() const { return int(m_live.size()); }

    // The documents, for the handlers and the tests.
    QJsonObject state() const;
    QByteArray identificationXml() const;

private:
    WebReply handle(const WebRequest &request);
    WebReply route(const WebRequest &request);
    bool hostAllowed(const QByteArray &host) const;
    bool originAllowed(const WebRequest &request) const;
    WebReply liveUpgrade(const WebRequest &request);
    WebSessions::Session *sessionOf(const WebRequest &request);
    WebReply sessionInfo(const WebRequest &request);
    WebReply login(const WebRequest &request);
    // Checks a login's password on the checker's thread and answers it from there.
    void checkLogin(const QString &peer, const QByteArray &password, bool secure, const WebAnswer &answer);
    WebReply loginChecked(const QString &peer, WebPassword::Check check, const QByteArray &hash, bool secure);
    WebReply logout(const WebRequest &request);
    WebReply change(const WebRequest &request);
    WebReply logLines(const WebRequest &request);
    WebReply configurations() const;
    // Why the page's changes are refused now; empty when they are not.
    QString controlRefusal() const;
    WebReply moveReply(const MoveResult &result) const;
    Origin originOf(const WebSessions::Session &session) const;
    void loginEnded(const WebSessions::Session &session);
    // Ends every session when the password stored is no longer hash (the one they logged in with).
    void followPassword(const QByteArray &hash);
    // The password file as it stands; a refused one is logged once, when it is first met.
    WebPassword::Stored storedPassword();
    QString clientName(const WebSessions::Session &session) const;
    QString description() const;
    // False with why in error; writeFailed when the text was fine but could not be kept.
    bool setDescription(const QString &text, QString &error, bool &writeFailed);
    qint64 nowMs() const { return m_clock.elapsed(); }
    void acceptLivePage(QWebSocket *socket);
    // The live pages open from that client address.
    int livePagesFrom(const QHostAddress &peer) const;
    void schedulePush();
    void push();
    // Sends the state last pushed to the page unless it has it already or is still behind.
    void sendTo(QWebSocket *socket);
    QStringList
    addresses(QAbstractSocket::NetworkLayerProtocol protocol = QAbstractSocket::AnyIPProtocol) const;
    QStringList visaResources() const;
    QStringList listenedAddresses(QAbstractSocket::NetworkLayerProtocol protocol) const;

    SwitchUnit &m_unit;
    HttpAdapter *m_http;
    QHostAddress m_scpiAddress;
    quint16 m_scpiPort = 0;
    struct LivePage {
        QWebSocket *socket = nullptr;
        QHostAddress peer;
        QByteArray sent; // the state it was sent last (shares m_lastPushed's bytes)
    };
    QList<LivePage> m_live;
    bool m_pushPending = false;
    QByteArray m_lastPushed;
    // Guarded: the window's remote control goes before its page does.
    QPointer<RemoteServer> m_remote;
    QPointer<const Vxi11Server> m_vxi11;
    QString m_passwordPath;
    QString m_passwordRefusal; // why the password file was refused, as last logged
    QString m_descriptionPath;
    QString m_userDescription;
    QElapsedTimer m_clock;
    WebSessions m_sessions;
    QSet<QString> m_loginsHeld;        // client addresses whose login waits out its delay or its check
    PasswordChecker m_passwordChecker; // last: it goes first, with the checks it still owes
};
