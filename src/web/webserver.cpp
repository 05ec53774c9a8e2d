#include "web/webserver.h"

#include "base/buildversion.h"
#include "hardware/cardstatus.h"
#include "health/switchhealth.h"
#include "unit/switchunit.h"
#include "web/httpadapter.h"

#include <QFile>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkInterface>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QXmlStreamWriter>

// The page's assets live in this static library: they are registered by hand.
static void initWebResources()
{
    Q_INIT_RESOURCE(web);
}

namespace {

const QString Manufacturer = QStringLiteral("Orvane");
const QString Model = QStringLiteral("TQM540");
// As *IDN? answers: the one card has no serial number of its own.
const QString SerialNumber = QStringLiteral("0");
const QString Description = QStringLiteral("RF switch unit: five switches of four inputs each");

// What every reply carries. The page's own script and style sheet only, no inline code, no
// frames, its live updates from the unit itself.
const QList<QPair<QByteArray, QByteArray>> SecurityHeaders{
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
     "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    {"X-Frame-Options", "DENY"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"},
};

QString positionName(TLine line)
{
    switch (line) {
    case ilNone: return QStringLiteral("none");
    case ilRight: return QStringLiteral("right");
    case ilBottom: return QStringLiteral("bottom");
    case ilLeft: return QStringLiteral("left");
    case ilTop: return QStringLiteral("top");
    case ilCenter: return QStringLiteral("center");
    case ilError: return QStringLiteral("error");
    }
    return QStringLiteral("none");
}

QString remoteStateName(SwitchUnit::RemoteState state)
{
    switch (state) {
    case SwitchUnit::RemoteState::Local: return QStringLiteral("local");
    case SwitchUnit::RemoteState::Remote: return QStringLiteral("remote");
    case SwitchUnit::RemoteState::RwLock: return QStringLiteral("remote, local control locked out");
    }
    return {};
}

QString colourText(quint32 argb)
{
    return QStringLiteral("#%1").arg(argb & 0xFFFFFFu, 6, 16, QLatin1Char('0'));
}

WebReply text(int status, const QByteArray &body)
{
    return {status, "text/plain; charset=utf-8", body + '\n', {}};
}

WebReply resource(const QString &name, const QByteArray &type)
{
    QFile file(QStringLiteral(":/web/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return text(404, "Not found");
    return {200, type, file.readAll(), {}};
}

// The host part of a Host or Origin authority: "[::1]:8080" gives "::1", "Unit:80" gives "unit".
QString hostPart(QString authority)
{
    authority = authority.trimmed().toLower();
    if (authority.startsWith(QLatin1Char('['))) {
        const qsizetype end = authority.indexOf(QLatin1Char(']'));
        return end < 0 ? QString() : authority.mid(1, end - 1);
    }
    const qsizetype colon = authority.indexOf(QLatin1Char(':'));
    return colon < 0 ? authority : authority.left(colon);
}

} // namespace

WebServer::WebServer(SwitchUnit &unit, QObject *parent)
    : QObject(parent)
    , m_unit(unit)
    , m_http(new HttpAdapter([this](const WebRequest &request) { return handle(request); }, this))
{
    initWebResources();
    connect(m_http, &HttpAdapter::webSocketConnected, this, &WebServer::acceptLivePage);
    // A push goes out only when the state differs from the last one, so the readback's every tick
    // costs a comparison.
    connect(&unit, &SwitchUnit::selectionChanged, this, &WebServer::schedulePush);
    connect(&unit, &SwitchUnit::positionRead, this, &WebServer::schedulePush);
    connect(&unit, &SwitchUnit::readbackDone, this, &WebServer::schedulePush);
    connect(&unit, &SwitchUnit::labelChanged, this, &WebServer::schedulePush);
    connect(&unit, &SwitchUnit::cardStatusChanged, this, &WebServer::schedulePush);
    connect(&unit, &SwitchUnit::remoteStateChanged, this, &WebServer::schedulePush);
    connect(&unit, &SwitchUnit::startedUp, this, &WebServer::schedulePush);
    connect(&unit.health(), &SwitchHealth::countersChanged, this, &WebServer::schedulePush);
}

WebServer::~WebServer() = default;

void WebServer::setTls(const QSslConfiguration &tls)
{
    m_http->setTls(tls);
}

bool WebServer::isHttps() const
{
    return m_http->isHttps();
}

bool WebServer::listen(const QHostAddress &address, quint16 port, QString &error)
{
    return m_http->listen(address, port, error);
}

bool WebServer::isListening() const
{
    return m_http->isListening();
}

quint16 WebServer::port() const
{
    return m_http->port();
}

QString WebServer::addressText() const
{
    const QHostAddress address = m_http->address();
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    return host + QLatin1Char(':') + QString::number(m_http->port());
}

void WebServer::setScpiEndpoint(const QHostAddress &address, quint16 port)
{
    m_scpiAddress = address;
    m_scpiPort = port;
    schedulePush();
}

QStringList WebServer::addresses(QAbstractSocket::NetworkLayerProtocol protocol) const
{
    QStringList list;
    const QList<QHostAddress> all = QNetworkInterface::allAddresses();
    for (QHostAddress address : all) {
        if (protocol != QAbstractSocket::AnyIPProtocol && address.protocol() != protocol)
            continue;
        address.setScopeId({});
        list.append(address.toString());
    }
    return list;
}

// The resources that reach remote control: by host name and every address when it listens on all
// of them, else by the one address it listens on. IPv6 addresses go in brackets.
QStringList WebServer::visaResources() const
{
    QStringList list;
    if (m_scpiPort == 0)
        return list;
    const auto resource = [this](const QString &host) {
        const QString name = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
        return QStringLiteral("TCPIP::%1::%2::SOCKET").arg(name).arg(m_scpiPort);
    };
    const bool any = m_scpiAddress == QHostAddress::Any || m_scpiAddress == QHostAddress::AnyIPv4 ||
                     m_scpiAddress == QHostAddress::AnyIPv6;
    if (!any) {
        list.append(resource(m_scpiAddress.toString()));
        return list;
    }
    list.append(resource(QHostInfo::localHostName()));
    const QStringList all = addresses();
    for (const QString &address : all)
        list.append(resource(address));
    return list;
}

QJsonObject WebServer::state() const
{
    QJsonArray switches;
    for (int i = 0; i < RelayCount; ++i) {
        const RelayState &relay = m_unit.relay(i);
        QJsonObject labels;
        static const std::array<const char *, LabelCount> keys{"inputBank", "relay", "output", "outputName",
                                                               "bottom",    "left",  "top",    "right"};
        for (int l = 0; l < LabelCount; ++l)
            labels.insert(QLatin1String(keys[size_t(l)]), relay.LabelText[size_t(l)]);
        const SwitchCounters &counters = m_unit.health().switchCounters(i);
        quint64 confirmed = 0;
        quint64 feedbackErrors = 0;
        for (const InputCounters &input : counters.inputs) {
            confirmed += input.confirmed;
            feedbackErrors += input.feedbackErrors;
        }
        switches.append(QJsonObject{
            {QStringLiteral("number"), i + 1},
            {QStringLiteral("labels"), labels},
            {QStringLiteral("selected"), positionName(relay.SelPosition)},
            {QStringLiteral("reported"), positionName(relay.ActualPosition)},
            {QStringLiteral("confirmed"), relay.bReadbackCorrectly},
            {QStringLiteral("health"),
             QJsonObject{
                 {QStringLiteral("operations"), double(counters.operations())},
                 {QStringLiteral("confirmed"), double(confirmed)},
                 {QStringLiteral("feedbackErrors"), double(feedbackErrors)},
                 {QStringLiteral("communicationErrors"), double(counters.communicationErrors)},
                 {QStringLiteral("ratedLife"), double(counters.ratedLife)},
                 {QStringLiteral("lifeUsed"), counters.lifeUsed()},
             }},
        });
    }
    const CardStatus &status = m_unit.cardStatus();
    return QJsonObject{
        {QStringLiteral("manufacturer"), Manufacturer},
        {QStringLiteral("model"), Model},
        {QStringLiteral("serialNumber"), SerialNumber},
        {QStringLiteral("description"), Description},
        {QStringLiteral("softwareVersion"), BuildVersion::current().text()},
        {QStringLiteral("simulated"), m_unit.simulated()},
        {QStringLiteral("hostName"), QHostInfo::localHostName()},
        {QStringLiteral("addresses"), QJsonArray::fromStringList(addresses())},
        {QStringLiteral("visaResources"), QJsonArray::fromStringList(visaResources())},
        {QStringLiteral("remoteControl"), remoteStateName(m_unit.remoteState())},
        {QStringLiteral("status"), QJsonObject{{QStringLiteral("ready"), status.readyLabel},
                                               {QStringLiteral("text"), status.error},
                                               {QStringLiteral("colour"), colourText(status.errorColor)},
                                               {QStringLiteral("bold"), status.errorBold}}},
        {QStringLiteral("switches"), switches},
    };
}

QByteArray WebServer::identificationXml() const
{
    QByteArray xml;
    QXmlStreamWriter w(&xml);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeDefaultNamespace(QStringLiteral("http://lxistandard.org/schemas/InstrumentIdentification/2.0"));
    w.writeStartElement(QStringLiteral("LXIDevice"));
    w.writeTextElement(QStringLiteral("Manufacturer"), Manufacturer);
    w.writeTextElement(QStringLiteral("Model"), Model);
    w.writeTextElement(QStringLiteral("SerialNumber"), SerialNumber);
    w.writeTextElement(QStringLiteral("FirmwareRevision"), BuildVersion::current().text());
    w.writeTextElement(QStringLiteral("ManufacturerDescription"), Description);
    // One interface element for the IPv4 addresses and one for the IPv6 ones, as the schema asks.
    const QStringList resources = visaResources();
    for (const auto &[protocol, type] : {std::pair{QAbstractSocket::IPv4Protocol, QStringLiteral("IPv4")},
                                         std::pair{QAbstractSocket::IPv6Protocol, QStringLiteral("IPv6")}}) {
        const QStringList own = addresses(protocol);
        if (own.isEmpty())
            continue;
        w.writeStartElement(QStringLiteral("Interface"));
        w.writeAttribute(QStringLiteral("InterfaceType"), QStringLiteral("TCPIP"));
        w.writeAttribute(QStringLiteral("IPType"), type);
        if (!resources.isEmpty())
            w.writeTextElement(QStringLiteral("InstrumentAddressString"), resources.first());
        w.writeTextElement(QStringLiteral("Hostname"), QHostInfo::localHostName());
        for (const QString &address : own)
            w.writeTextElement(QStringLiteral("IPAddress"), address);
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndDocument();
    return xml;
}

bool WebServer::hostAllowed(const QByteArray &host) const
{
    const QString name = hostPart(QString::fromLatin1(host));
    if (name.isEmpty())
        return false;
    const QString local = QHostInfo::localHostName().toLower();
    if (name == QLatin1String("localhost") || name == local || name == local + QLatin1String(".local"))
        return true;
    QHostAddress address;
    if (!address.setAddress(name))
        return false;
    const QList<QHostAddress> all = QNetworkInterface::allAddresses();
    for (const QHostAddress &own : all)
        if (own.isEqual(address, QHostAddress::TolerantConversion))
            return true;
    return address == m_http->address();
}

WebReply WebServer::handle(const WebRequest &request)
{
    WebReply reply;
    if (request.headerBytes > MaxHeaderBytes)
        reply = text(431, "Request headers too large");
    else if (request.body.size() > MaxBodyBytes)
        reply = text(413, "Request body too large");
    else if (!hostAllowed(request.header("Host")))
        reply = text(421, "This unit does not answer to that host name");
    else if (request.method != "GET" && request.method != "HEAD")
        reply = text(405, "This page is read-only");
    else if (request.path == QLatin1String("/") || request.path == QLatin1String("/lxi"))
        reply = resource(QStringLiteral("index.html"), "text/html; charset=utf-8");
    else if (request.path == QLatin1String("/page.css"))
        reply = resource(QStringLiteral("page.css"), "text/css; charset=utf-8");
    else if (request.path == QLatin1String("/page.js"))
        reply = resource(QStringLiteral("page.js"), "text/javascript; charset=utf-8");
    else if (request.webSocketUpgrade)
        reply = request.path == QLatin1String("/api/live") ? liveUpgrade(request) : text(404, "Not found");
    else if (request.path == QLatin1String("/favicon.ico"))
        reply = {204, {}, {}, {}}; // no icon, and no error in the browser's console
    else if (request.path == QLatin1String("/lxi/identification"))
        reply = {200, "text/xml; charset=utf-8", identificationXml(), {}};
    else if (request.path == QLatin1String("/api/state"))
        reply = {200, "application/json", QJsonDocument(state()).toJson(QJsonDocument::Compact), {}};
    else
        reply = text(404, "Not found");
    if (reply.status == 405)
        reply.headers.append(qMakePair(QByteArray("Allow"), QByteArray("GET, HEAD")));
    reply.headers.append(SecurityHeaders);
    return reply;
}

// A page of this unit only: its Origin must name the unit as its Host does (a page elsewhere could
// otherwise read the unit through its visitor's browser).
WebReply WebServer::liveUpgrade(const WebRequest &request) const
{
    const QUrl origin(QString::fromLatin1(request.header("Origin")));
    if ((origin.scheme() != QLatin1String("http") && origin.scheme() != QLatin1String("https")) ||
        !hostAllowed(origin.authority().toLatin1()))
        return text(403, "Live updates are for this unit's own page");
    if (m_live.size() >= MaxLivePages)
        return text(503, "Too many open pages");
    return {101, {}, {}, {}};
}

void WebServer::acceptLivePage(QWebSocket *socket)
{
    socket->setParent(this);
    if (m_live.size() >= MaxLivePages) {
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
        socket->deleteLater();
        return;
    }
    m_live.append(socket);
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        m_live.removeOne(socket);
        socket->deleteLater();
    });
    // The page reads; anything it sends is dropped unread.
    socket->setReadBufferSize(1024);
    // Every open page holds what was pushed last; the new one starts from now, and so do they.
    m_lastPushed = QJsonDocument(state()).toJson(QJsonDocument::Compact);
    socket->sendTextMessage(QString::fromUtf8(m_lastPushed));
}

void WebServer::schedulePush()
{
    if (m_pushPending || m_live.isEmpty())
        return;
    m_pushPending = true;
    // Once per turn of the event loop: a selection changes several things at once.
    QTimer::singleShot(0, this, &WebServer::push);
}

void WebServer::push()
{
    m_pushPending = false;
    const QByteArray json = QJsonDocument(state()).toJson(QJsonDocument::Compact);
    if (json == m_lastPushed)
        return;
    m_lastPushed = json;
    const QString message = QString::fromUtf8(json);
    for (QWebSocket *socket : std::as_const(m_live))
        socket->sendTextMessage(message);
}
