#include "web/webserver.h"

#include "base/buildversion.h"
#include "base/logfilter.h"
#include "base/logstore.h"
#include "config/configfileerror.h"
#include "hardware/cardstatus.h"
#include "health/switchhealth.h"
#include "relay/channel.h"
#include "remote/remoteserver.h"
#include "remote/scpierror.h"
#include "remote/scpiparser.h"
#include "remote/vxi11server.h"
#include "unit/switchunit.h"
#include "web/httpadapter.h"
#include "web/metrics.h"
#include "web/statefile.h"
#include "web/webpassword.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkInterface>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>
#include <QXmlStreamWriter>

#include <optional>

// The page's assets live in this static library: they are registered by hand.
static void initWebResources()
{
    // The macro declares a function, so it must be expanded outside any namespace; that is why
    // this wrapper stands before the unnamed one. Without the call the linker may leave a static
    // library's resources out, and resource() would then find no file under :/web/.
    Q_INIT_RESOURCE(web);
}

namespace {

// Manufacturer, Model and SerialNumber go into both the state object and the identification
// document, so the two agree.
const QString Manufacturer = QStringLiteral("Orvane");
const QString Model = QStringLiteral("TQM540");
// As *IDN? answers: the one card has no serial number of its own.
const QString SerialNumber = QStringLiteral("0");
// The description until a user sets one (and again when one sets it empty).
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

// These words are part of what the page receives as "selected" and "reported". The return after
// the switch catches a value outside the enumeration, which reads as "none".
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

// Shown in the state object and in the reply to /api/local. A value outside the enumeration gives
// an empty string.
QString remoteStateName(SwitchUnit::RemoteState state)
{
    switch (state) {
    case SwitchUnit::RemoteState::Local: return QStringLiteral("local");
    case SwitchUnit::RemoteState::Remote: return QStringLiteral("remote");
    case SwitchUnit::RemoteState::RwLock: return QStringLiteral("remote, local control locked out");
    }
    return {};
}

// The mask drops the alpha byte and the width of 6 keeps leading zeros: 0xFF00000A gives
// "#00000a", a form a style sheet accepts.
QString colourText(quint32 argb)
{
    return QStringLiteral("#%1").arg(argb & 0xFFFFFFu, 6, 16, QLatin1Char('0'));
}

// Plain text is for refusals made before a request reaches the API's own methods, such as a wrong
// Host or an unknown path; the API's methods answer with json or refusal.
WebReply text(int status, const QByteArray &body)
{
    return {status, "text/plain; charset=utf-8", body + '\n', {}};
}

WebReply json(int status, const QJsonObject &object)
{
    return {status, "application/json", QJsonDocument(object).toJson(QJsonDocument::Compact), {}};
}

// The page reads "error" of a refusal and shows it as is.
WebReply refusal(int status, const QString &why)
{
    return json(status, {{QStringLiteral("error"), why}});
}

// The order carries meaning: inputNumber takes the index plus one as the channel's last digit, so
// moving a name here would switch another input.
const std::array<QString, 4> InputNames{QStringLiteral("right"), QStringLiteral("bottom"),
                                        QStringLiteral("left"), QStringLiteral("top")};

// "right" -> 1 (the channel's last digit, TLine's value), 0 for anything else.
int inputNumber(const QString &name)
{
    const auto it = std::find(InputNames.cbegin(), InputNames.cend(), name);
    return it == InputNames.cend() ? 0 : int(it - InputNames.cbegin()) + 1;
}

// The page's names for the labels, in LabelId's order.
const std::array<const char *, LabelCount> LabelKeys{"inputBank", "relay", "output", "outputName",
                                                     "bottom",    "left",  "top",    "right"};

// The label a page's name stands for; nothing for a name that is none.
std::optional<LabelId> labelOfKey(const QString &key)
{
    for (int i = 0; i < LabelCount; ++i) {
        if (key == QLatin1String(LabelKeys[size_t(i)]))
            return LabelId(i);
    }
    return std::nullopt;
}

QString levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Error: return QStringLiteral("error");
    case LogLevel::Warning: return QStringLiteral("warning");
    case LogLevel::Info: return QStringLiteral("info");
    case LogLevel::FailedCardCall: return QStringLiteral("failed card call");
    case LogLevel::CardCall: return QStringLiteral("card call");
    }
    return {};
}

// The value of one cookie in a Cookie header ("a=1; tqm540_session=ab12"), empty when absent.
QByteArray cookieValue(const QByteArray &header, QByteArrayView name)
{
    // The '=' is looked for right behind the name, so a cookie whose name only begins with it is
    // passed over. When the name occurs twice, the first one counts.
    const QList<QByteArray> parts = header.split(';');
    for (const QByteArray &part : parts) {
        const QByteArray trimmed = part.trimmed();
        if (trimmed.startsWith(name) && trimmed.size() > name.size() && trimmed[name.size()] == '=')
            return trimmed.mid(name.size() + 1);
    }
    return {};
}

// An empty value with a maxAgeS of 0 makes the browser delete the cookie; Path has to be the same
// as when it was set, or the old one would stay. HttpOnly hides the id from the page's script,
// which proves itself with the separate CSRF token instead.
QByteArray sessionCookie(const QByteArray &value, qint64 maxAgeS, bool secure)
{
    QByteArray cookie = QByteArray(WebServer::CookieName) + '=' + value +
                        "; Path=/; Max-Age=" + QByteArray::number(maxAgeS) + "; HttpOnly; SameSite=Strict";
    // A browser sends a Secure cookie back over HTTPS only, so setting this on a plain HTTP reply
    // would lose the login at once.
    if (secure)
        cookie += "; Secure";
    return cookie;
}

// The body of a POST as an object: JSON ({"switch": 2, "input": "left"}), or a form's fields
// ("password=...", what a form without script sends), values as strings.
QJsonObject bodyObject(const WebRequest &request)
{
    const QByteArray body = request.body.trimmed();
    // JSON that does not parse, or is no object, gives an empty object. Each caller then reads
    // missing fields as an empty string or 0 and handles them as such, so there is no separate
    // syntax error.
    if (body.startsWith('{'))
        return QJsonDocument::fromJson(body).object();
    QJsonObject object;
    // A form writes a space as '+' and a real plus as %2B. Replacing '+' before the percent
    // decoding keeps them apart: "a+b%2Bc" becomes "a b+c".
    const QUrlQuery query(QString::fromUtf8(body).replace(QLatin1Char('+'), QLatin1Char(' ')));
    const QList<QPair<QString, QString>> items = query.queryItems(QUrl::FullyDecoded);
    // insert overwrites, so of a field sent twice the last value counts.
    for (const auto &[key, value] : items)
        object.insert(key, value);
    return object;
}

// The name is one of the fixed ones route passes, never a part of the request's path, so a request
// cannot choose another resource.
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
    // An IPv6 address has colons of its own, so the port can only be told apart by the brackets.
    // In "[::1]:8080" the bracket closes at index 4, and mid(1, 3) is "::1". Without a closing
    // bracket the result is empty, which hostAllowed refuses.
    if (authority.startsWith(QLatin1Char('['))) {
        const qsizetype end = authority.indexOf(QLatin1Char(']'));
        return end < 0 ? QString() : authority.mid(1, end - 1);
    }
    const qsizetype colon = authority.indexOf(QLatin1Char(':'));
    return colon < 0 ? authority : authority.left(colon);
}

} // namespace

// HttpAdapter gets handle as its callback and hands over each accepted WebSocket by signal. The
// unit is held by reference, so it must outlive this object.
WebServer::WebServer(SwitchUnit &unit, QObject *parent)
    : QObject(parent)
    , m_unit(unit)
    , m_http(new HttpAdapter([this](const WebRequest &request) { return handle(request); }, this))
{
    initWebResources();
    m_clock.start();
    m_passwordPath = WebPassword::defaultPath();
    // The description lies in the same folder as the password file. setDescriptionPath also reads
    // it, so a description set in an earlier run is there before the first request.
    setDescriptionPath(QFileInfo(m_passwordPath).absolutePath() + QStringLiteral("/web-description"));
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

WebServer::~WebServer()
{
    // The moves the logins still wait for go with the page: nothing hears of them any more.
    const QList<WebSessions::Session *> sessions = m_sessions.all();
    for (const WebSessions::Session *session : sessions)
        loginEnded(*session);
}

void WebServer::setRemoteControl(RemoteServer *remote, const Vxi11Server *vxi11)
{
    m_remote = remote;
    m_vxi11 = vxi11;
    // Closing remote control gives the unit back to local control, which drops the moves of the
    // page's logins that have not been driven: their pages hear so.
    if (remote)
        connect(remote, &RemoteServer::listeningChanged, this, &WebServer::schedulePush);
    schedulePush();
}

void WebServer::setDescriptionPath(const QString &path)
{
    m_descriptionPath = path;
    m_userDescription.clear();
    // A UTF-8 character takes at most 4 bytes.
    const StateFile::Contents file = StateFile::read(path, 4 * MaxDescriptionLength + 1);
    if (file.status == StateFile::Contents::Status::Refused)
        m_unit.appendLog(
            QStringLiteral("Web page: the description file %1 is not used (%2)").arg(path, file.reason),
            LogLevel::Warning);
    m_userDescription = QString::fromUtf8(file.bytes).trimmed().left(MaxDescriptionLength);
}

QString WebServer::description() const
{
    return m_userDescription.isEmpty() ? Description : m_userDescription;
}

bool WebServer::setDescription(const QString &text, QString &error, bool &writeFailed)
{
    writeFailed = false;
    const QString trimmed = text.trimmed();
    if (trimmed.size() > MaxDescriptionLength) {
        error = QStringLiteral("A description has at most %1 characters").arg(MaxDescriptionLength);
        return false;
    }
    for (const QChar c : trimmed) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) {
            error = QStringLiteral("A description holds no control characters");
            return false;
        }
    }
    // Empty (or only spaces) brings back the program's own.
    if (trimmed.isEmpty()) {
        if (QFile::exists(m_descriptionPath) && !QFile::remove(m_descriptionPath)) {
            writeFailed = true;
            error = QStringLiteral("Cannot remove %1").arg(m_descriptionPath);
            return false;
        }
    } else {
        QString why;
        if (!StateFile::write(m_descriptionPath, trimmed.toUtf8() + '\n', std::nullopt, std::nullopt, why)) {
            writeFailed = true;
            error = QStringLiteral("Cannot write %1: %2").arg(m_descriptionPath, why);
            return false;
        }
    }
    m_userDescription = trimmed;
    schedulePush();
    return true;
}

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

// The address and port the server listens on, as they go into a URL: an IPv6 address gets brackets
// so that its colons are not taken for the port's.
QString WebServer::addressText() const
{
    const QHostAddress address = m_http->address();
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    return host + QLatin1Char(':') + QString::number(m_http->port());
}

// Tells the server where raw SCPI is reached, for visaResources. A port of 0 means it is not, and
// the list of resources is then empty.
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
    // The loop takes a copy of each address because the scope is cut off it below.
    for (QHostAddress address : all) {
        if (protocol != QAbstractSocket::AnyIPProtocol && address.protocol() != protocol)
            continue;
        // A link-local IPv6 address carries the name of this machine's interface ("%eth0"), which
        // means nothing on the machine that reads the list.
        address.setScopeId({});
        list.append(address.toString());
    }
    return list;
}

// The machine's addresses of one kind that remote control listens on: all of them when it listens
// on every address (of that kind), else the one it listens on; none while it does not listen.
QStringList WebServer::listenedAddresses(QAbstractSocket::NetworkLayerProtocol protocol) const
{
    if (m_scpiPort == 0)
        return {};
    const bool anyV4 = m_scpiAddress == QHostAddress::Any || m_scpiAddress == QHostAddress::AnyIPv4;
    const bool anyV6 = m_scpiAddress == QHostAddress::Any || m_scpiAddress == QHostAddress::AnyIPv6;
    if ((protocol == QAbstractSocket::IPv4Protocol && anyV4) ||
        (protocol == QAbstractSocket::IPv6Protocol && anyV6))
        return addresses(protocol);
    if (m_scpiAddress.protocol() != protocol || anyV4 || anyV6)
        return {};
    return {m_scpiAddress.toString()};
}

// The resources that reach remote control: by host name and every address when it listens on all
// of them, else by the one address it listens on. IPv6 addresses go in brackets.
QStringList WebServer::visaResources() const
{
    QStringList list;
    if (m_scpiPort == 0)
        return list;
    // VXI-11 listens on the raw socket's address whenever that one listens.
    const bool instr = m_vxi11 && m_vxi11->isListening();
    // Adds the SOCKET resource and, right behind it, the INSTR one when VXI-11 listens.
    // identificationXml relies on that order to find the first host's pair.
    const auto resource = [this, instr, &list](const QString &host) {
        // Only an IPv6 address has a colon in it. With host "::1" and port 5025 the first entry is
        // "TCPIP::[::1]::5025::SOCKET".
        const QString name = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
        list.append(QStringLiteral("TCPIP::%1::%2::SOCKET").arg(name).arg(m_scpiPort));
        if (instr)
            list.append(QStringLiteral("TCPIP::%1::INSTR").arg(name));
    };
    const bool any = m_scpiAddress == QHostAddress::Any || m_scpiAddress == QHostAddress::AnyIPv4 ||
                     m_scpiAddress == QHostAddress::AnyIPv6;
    if (!any) {
        resource(m_scpiAddress.toString());
        return list;
    }
    // The host name goes first, so the identification document names the unit by it and not by an
    // address that may change.
    resource(QHostInfo::localHostName());
    const QStringList all = addresses();
    for (const QString &address : all)
        resource(address);
    return list;
}

// The one description of the unit's state, for /api/state and for every push. push compares its
// serialised bytes with the last ones, so a value that differs at each call, such as a time of
// day, would send a message at every tick of the readback. QJsonObject keeps its keys sorted, so
// an equal state gives equal bytes.
QJsonObject WebServer::state() const
{
    QJsonArray switches;
    for (int i = 0; i < RelayCount; ++i) {
        const RelayState &relay = m_unit.relay(i);
        QJsonObject labels;
        for (int l = 0; l < LabelCount; ++l)
            labels.insert(QLatin1String(LabelKeys[size_t(l)]), relay.LabelText[size_t(l)]);
        const SwitchCounters &counters = m_unit.health().switchCounters(i);
        // Confirmations and feedback errors are counted per input and added up here for the whole
        // switch, while communication errors are already counted per switch.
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
    // The status colour and weight go out with the text, so the page can show the card's status
    // without rules of its own.
    const CardStatus &status = m_unit.cardStatus();
    return QJsonObject{
        {QStringLiteral("manufacturer"), Manufacturer},
        {QStringLiteral("model"), Model},
        {QStringLiteral("serialNumber"), SerialNumber},
        {QStringLiteral("description"), description()},
        {QStringLiteral("softwareVersion"), BuildVersion::current().text()},
        {QStringLiteral("simulated"), m_unit.simulated()},
        {QStringLiteral("hostName"), QHostInfo::localHostName()},
        {QStringLiteral("addresses"), QJsonArray::fromStringList(addresses())},
        {QStringLiteral("visaResources"), QJsonArray::fromStringList(visaResources())},
        {QStringLiteral("remoteControl"), remoteStateName(m_unit.remoteState())},
        {QStringLiteral("webControl"), controlRefusal()},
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
    if (!m_userDescription.isEmpty())
        w.writeTextElement(QStringLiteral("UserDescription"), m_userDescription);
    // One interface element for the IPv4 addresses and one for the IPv6 ones, as the schema asks,
    // each with the addresses remote control listens on and the resources that reach it there.
    const QStringList resources = visaResources();
    for (const auto &[protocol, type] : {std::pair{QAbstractSocket::IPv4Protocol, QStringLiteral("IPv4")},
                                         std::pair{QAbstractSocket::IPv6Protocol, QStringLiteral("IPv6")}}) {
        const QStringList own = listenedAddresses(protocol);
        if (own.isEmpty())
            continue;
        w.writeStartElement(QStringLiteral("Interface"));
        w.writeAttribute(QStringLiteral("InterfaceType"), QStringLiteral("TCPIP"));
        w.writeAttribute(QStringLiteral("IPType"), type);
        // The socket and the VXI-11 resource of the first address of this kind.
        const QString host =
            protocol == QAbstractSocket::IPv6Protocol ? QStringLiteral("[%1]").arg(own.first()) : own.first();
        for (const QString &resource : resources) {
            if (resource.startsWith(QStringLiteral("TCPIP::%1::").arg(host)))
                w.writeTextElement(QStringLiteral("InstrumentAddressString"), resource);
        }
        w.writeTextElement(QStringLiteral("Hostname"), QHostInfo::localHostName());
        for (const QString &address : own)
            w.writeTextElement(QStringLiteral("IPAddress"), address);
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndDocument();
    return xml;
}

// Accepts this machine's names and its own addresses, with any port. A request that reached the
// unit under another name gets a 421, so a foreign site whose name is pointed at this unit cannot
// have its visitors' browsers read it.
bool WebServer::hostAllowed(const QByteArray &host) const
{
    const QString name = hostPart(QString::fromLatin1(host));
    if (name.isEmpty())
        return false;
    const QString local = QHostInfo::localHostName().toLower();
    // The ".local" form is how mDNS publishes the host. hostPart has already made the name lower
    // case, so local is made so too.
    if (name == QLatin1String("localhost") || name == local || name == local + QLatin1String(".local"))
        return true;
    QHostAddress address;
    if (!address.setAddress(name))
        return false;
    // The interfaces are asked at each request, so an address gained since the start is accepted.
    // The tolerant comparison takes an IPv4 address and its IPv4-mapped IPv6 form as the same.
    const QList<QHostAddress> all = QNetworkInterface::allAddresses();
    for (const QHostAddress &own : all)
        if (own.isEqual(address, QHostAddress::TolerantConversion))
            return true;
    return address == m_http->address();
}

WebReply WebServer::handle(const WebRequest &request)
{
    // Over HTTPS a browser that trusts the certificate is told to come back by HTTPS only for a
    // year (one that reached the page past a certificate warning ignores it).
    const auto withHeaders = [secure = request.secure](WebReply reply) {
        reply.headers.append(SecurityHeaders);
        if (secure)
            reply.headers.append(
                qMakePair(QByteArray("Strict-Transport-Security"), QByteArray("max-age=31536000")));
        return reply;
    };
    WebRequest own = request;
    if (request.answerLater) {
        // A later reply gets the same headers as one now.
        own.answerLater = [later = request.answerLater, withHeaders] {
            return WebAnswer(
                [answer = later(), withHeaders](const WebReply &reply) { answer(withHeaders(reply)); });
        };
    }
    WebReply reply = route(own);
    if (reply.status == WebReply::Later)
        return reply;
    return withHeaders(std::move(reply));
}

WebReply WebServer::route(const WebRequest &request)
{
    static const QSet<QString> actions{
        QStringLiteral("/api/login"),       QStringLiteral("/api/logout"),
        QStringLiteral("/api/select"),      QStringLiteral("/api/label"),
        QStringLiteral("/api/load"),        QStringLiteral("/api/save"),
        QStringLiteral("/api/local"),       QStringLiteral("/api/reset-counters"),
        QStringLiteral("/api/description"),
    };
    const bool action = actions.contains(request.path);
    WebReply reply;
    if (request.headerBytes > MaxHeaderBytes)
        return text(431, "Request headers too large");
    if (request.body.size() > MaxBodyBytes)
        return text(413, "Request body too large");
    if (!hostAllowed(request.header("Host")))
        return text(421, "This unit does not answer to that host name");
    if (action) {
        if (request.method != "POST") {
            reply = text(405, "Only POST");
            reply.headers.append(qMakePair(QByteArray("Allow"), QByteArray("POST")));
            return reply;
        }
        // A page elsewhere posts with its own Origin (a browser always sends one with a POST).
        if (!originAllowed(request))
            return refusal(403, QStringLiteral("Changes come from this unit's own page only"));
        if (request.path == QLatin1String("/api/login"))
            return login(request);
        if (request.path == QLatin1String("/api/logout"))
            return logout(request);
        return change(request);
    }
    if (request.method != "GET" && request.method != "HEAD") {
        reply = text(405, "Not here");
        reply.headers.append(qMakePair(QByteArray("Allow"), QByteArray("GET, HEAD")));
        return reply;
    }
    if (request.path == QLatin1String("/") || request.path == QLatin1String("/lxi"))
        return resource(QStringLiteral("index.html"), "text/html; charset=utf-8");
    if (request.path == QLatin1String("/page.css"))
        return resource(QStringLiteral("page.css"), "text/css; charset=utf-8");
    if (request.path == QLatin1String("/page.js"))
        return resource(QStringLiteral("page.js"), "text/javascript; charset=utf-8");
    if (request.webSocketUpgrade)
        return request.path == QLatin1String("/api/live") ? liveUpgrade(request) : text(404, "Not found");
    if (request.path == QLatin1String("/favicon.ico"))
        return {204, {}, {}, {}}; // no icon, and no error in the browser's console
    // For Prometheus: read-only and without a login, as the page's state is.
    if (request.path == QLatin1String("/metrics"))
        return {200, Metrics::ContentType, Metrics::text(m_unit, m_remote, m_vxi11), {}};
    if (request.path == QLatin1String("/lxi/identification"))
        return {200, "text/xml; charset=utf-8", identificationXml(), {}};
    if (request.path == QLatin1String("/api/state"))
        return {200, "application/json", QJsonDocument(state()).toJson(QJsonDocument::Compact), {}};
    if (request.path == QLatin1String("/api/session"))
        return sessionInfo(request);
    if (request.path == QLatin1String("/api/log"))
        return logLines(request);
    if (request.path == QLatin1String("/api/configurations")) {
        if (!sessionOf(request))
            return refusal(401, QStringLiteral("Log in first"));
        return configurations();
    }
    return text(404, "Not found");
}

// The Origin must name the unit as the Host does, with the scheme the request came by.
bool WebServer::originAllowed(const WebRequest &request) const
{
    const QByteArray origin = request.header("Origin");
    const QByteArray expected = QByteArray(request.secure ? "https://" : "http://") + request.header("Host");
    return !origin.isEmpty() && origin.compare(expected, Qt::CaseInsensitive) == 0;
}

WebSessions::Session *WebServer::sessionOf(const WebRequest &request)
{
    const QByteArray id = cookieValue(request.header("Cookie"), CookieName);
    if (id.isEmpty())
        return nullptr;
    // A password set anew (or removed) since the login ends it.
    followPassword(storedPassword().hash);
    int expiredLink = 0; // the page's changes go to the unit itself: no login has a link
    return m_sessions.find(id, nowMs(), &expiredLink);
}

// The same name goes into the log and to remote control as the link's client, so a change can be
// followed from one to the other. The login number tells two logins from one address apart.
QString WebServer::clientName(const WebSessions::Session &session) const
{
    return QStringLiteral("web client %1 (login %2)").arg(session.peer).arg(session.number);
}

// Why the page's changes are refused now, as the unit says; empty when they are not.
QString WebServer::controlRefusal() const
{
    return m_unit.refusal({Origin::Kind::Web, 0, QStringLiteral("the web page")});
}

// What the page needs to offer a login: whether a password is set (and how to set one), and, for
// a page that holds a session, its CSRF token. A cookie that names no session is cleared.
WebReply WebServer::sessionInfo(const WebRequest &request)
{
    const WebSessions::Session *session = sessionOf(request);
    QJsonObject object{
        {QStringLiteral("passwordSet"), storedPassword().state == WebPassword::Stored::State::Set},
        {QStringLiteral("setCommand"), WebPassword::setCommand()},
        {QStringLiteral("loggedIn"), session != nullptr},
        // What this address's next login waits, and whether one waits now.
        {QStringLiteral("loginDelayMs"), double(m_sessions.loginDelayMs(request.peer.toString(), nowMs()))},
        {QStringLiteral("loginHeld"), m_loginsHeld.contains(request.peer.toString())},
    };
    if (session) {
        object.insert(QStringLiteral("csrf"), QString::fromLatin1(session->csrf));
        object.insert(QStringLiteral("client"), clientName(*session));
        object.insert(QStringLiteral("expiresInS"), double((session->expiresMs - nowMs()) / 1000));
    }
    WebReply reply = json(200, object);
    if (!session && !cookieValue(request.header("Cookie"), CookieName).isEmpty())
        reply.headers.append(qMakePair(QByteArray("Set-Cookie"), sessionCookie({}, 0, request.secure)));
    return reply;
}

WebReply WebServer::login(const WebRequest &request)
{
    if (!request.answerLater)
        return refusal(500, QStringLiteral("This server cannot wait for a login"));
    const QString peer = request.peer.toString();
    // One attempt at a time per client, each after the wait its failures earned and once its
    // check is done: parallel guesses gain nothing.
    if (m_loginsHeld.contains(peer))
        return refusal(429, QStringLiteral("A login from this address is already waiting"));
    const QByteArray password = bodyObject(request).value(QStringLiteral("password")).toString().toUtf8();
    const qint64 delay = m_sessions.loginDelayMs(peer, nowMs());
    m_loginsHeld.insert(peer);
    const WebAnswer answer = request.answerLater();
    if (delay == 0) {
        checkLogin(peer, password, request.secure, answer);
    } else {
        // The wait runs on a timer: the unit and every other page go on meanwhile.
        QTimer::singleShot(delay, this, [this, peer, password, secure = request.secure, answer] {
            checkLogin(peer, password, secure, answer);
        });
    }
    return {WebReply::Later, {}, {}, {}};
}

void WebServer::checkLogin(const QString &peer, const QByteArray &password, bool secure,
                           const WebAnswer &answer)
{
    const WebPassword::Stored stored = storedPassword();
    const QByteArray hash = stored.hash;
    if (stored.state == WebPassword::Stored::State::Refused) {
        m_loginsHeld.remove(peer);
        answer(refusal(403, QStringLiteral("The password file %1 is not used (%2), so nobody can log in. Set "
                                           "the password again with: %3")
                                .arg(m_passwordPath, stored.reason, WebPassword::setCommand())));
        return;
    }
    if (hash.isEmpty()) {
        m_loginsHeld.remove(peer);
        answer(loginChecked(peer, WebPassword::Check::NotSet, hash, secure));
        return;
    }
    // Whatever the address: guesses from many addresses meet no delay of one.
    qint64 waitMs = 0;
    if (!m_sessions.takeCheckToken(nowMs(), waitMs)) {
        m_loginsHeld.remove(peer);
        WebReply later = refusal(429, QStringLiteral("Too many failed logins on this unit; try again in %1 s")
                                          .arg((waitMs + 999) / 1000));
        QJsonObject object = QJsonDocument::fromJson(later.body).object();
        object.insert(QStringLiteral("retryAfterMs"), double(waitMs));
        later.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
        later.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray::number((waitMs + 999) / 1000)));
        answer(later);
        return;
    }
    const bool queued =
        m_passwordChecker.check(hash, password, [this, peer, hash, secure, answer](WebPassword::Check check) {
            m_loginsHeld.remove(peer);
            if (check != WebPassword::Check::Wrong)
                m_sessions.returnCheckToken();
            answer(loginChecked(peer, check, hash, secure));
        });
    if (!queued) {
        m_sessions.returnCheckToken();
        m_loginsHeld.remove(peer);
        WebReply busy = refusal(503, QStringLiteral("Too many logins at once; try again in a moment"));
        busy.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("1")));
        answer(busy);
    }
}

WebReply WebServer::loginChecked(const QString &peer, WebPassword::Check check, const QByteArray &hash,
                                 bool secure)
{
    switch (check) {
    case WebPassword::Check::NotSet:
        return refusal(403, QStringLiteral("No password is set, so nobody can log in. Set one with: %1")
                                .arg(WebPassword::setCommand()));
    case WebPassword::Check::Wrong: {
        const qint64 next = m_sessions.failed(peer, nowMs());
        m_unit.appendLog(QStringLiteral("Web page: wrong password from %1; its next login waits %2 ms")
                             .arg(peer)
                             .arg(next),
                         LogLevel::Warning);
        WebReply reply = refusal(401, QStringLiteral("Wrong password"));
        QJsonObject object = QJsonDocument::fromJson(reply.body).object();
        object.insert(QStringLiteral("nextDelayMs"), double(next));
        reply.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
        return reply;
    }
    case WebPassword::Check::Right: break;
    }
    m_sessions.succeeded(peer);
    // The session holds while this hash is the one stored: one set anew during the check ends it
    // at its first request.
    followPassword(hash);
    int droppedLink = 0;
    const WebSessions::Session &session = m_sessions.open(peer, nowMs(), droppedLink);
    m_unit.appendLog(QStringLiteral("Web page: %1 logged in").arg(clientName(session)));
    WebReply reply = json(200, {{QStringLiteral("csrf"), QString::fromLatin1(session.csrf)},
                                {QStringLiteral("client"), clientName(session)},
                                {QStringLiteral("expiresInS"), double(WebSessions::SessionSeconds)}});
    reply.headers.append(
        qMakePair(QByteArray("Set-Cookie"), sessionCookie(session.id, WebSessions::SessionSeconds, secure)));
    return reply;
}

WebReply WebServer::logout(const WebRequest &request)
{
    WebSessions::Session *session = sessionOf(request);
    if (!session || request.header("X-CSRF-Token") != session->csrf)
        return refusal(401, QStringLiteral("Not logged in"));
    m_unit.appendLog(QStringLiteral("Web page: %1 logged out").arg(clientName(*session)));
    loginEnded(*session);
    m_sessions.close(session->id);
    WebReply reply = json(200, {{QStringLiteral("loggedIn"), false}});
    reply.headers.append(qMakePair(QByteArray("Set-Cookie"), sessionCookie({}, 0, request.secure)));
    return reply;
}

WebReply WebServer::change(const WebRequest &request)
{
    WebSessions::Session *session = sessionOf(request);
    if (!session)
        return refusal(401, QStringLiteral("Log in first"));
    const QByteArray token = request.header("X-CSRF-Token");
    if (token.size() != session->csrf.size() || token != session->csrf)
        return refusal(403, QStringLiteral("The request lacks this login's token (X-CSRF-Token)"));
    const QJsonObject body = bodyObject(request);
    const QString path = request.path;
    if (path == QLatin1String("/api/description")) {
        // The description is the unit's too: refused while a client has locked local control out.
        if (const QString why = m_unit.refusal(originOf(*session)); !why.isEmpty())
            return refusal(409, why);
        QString error;
        const QString text = body.value(QStringLiteral("text")).toString();
        bool writeFailed = false;
        if (!setDescription(text, error, writeFailed)) {
            if (writeFailed)
                m_unit.appendLog(QStringLiteral("Web page: ") + error, LogLevel::Error);
            return refusal(writeFailed ? 500 : 400, error);
        }
        m_unit.appendLog(QStringLiteral("Web page: %1 set the description to \"%2\"")
                             .arg(clientName(*session), description()));
        return json(200, {{QStringLiteral("description"), description()}});
    }
    if (path == QLatin1String("/api/local")) {
        // As the window's "Take local control", also while a client has locked local control out:
        // waiting lines of every client are dropped.
        if (m_unit.remoteState() != SwitchUnit::RemoteState::Local) {
            m_unit.appendLog(QStringLiteral("Local control taken by %1").arg(clientName(*session)));
            m_unit.setRemoteState(SwitchUnit::RemoteState::Local, originOf(*session));
        }
        return json(200, {{QStringLiteral("remoteControl"), remoteStateName(m_unit.remoteState())}});
    }
    const Origin origin = originOf(*session);
    if (const QString why = m_unit.refusal(origin); !why.isEmpty())
        return refusal(409, why);
    const int number = body.value(QStringLiteral("switch")).toVariant().toInt();
    const bool needsSwitch = path == QLatin1String("/api/select") || path == QLatin1String("/api/label") ||
                             path == QLatin1String("/api/reset-counters");
    if (needsSwitch && (number < 1 || number > RelayCount))
        return refusal(400, QStringLiteral("\"switch\" is a number from 1 to %1").arg(RelayCount));
    if (!request.answerLater)
        return refusal(500, QStringLiteral("This server cannot wait for a change"));
    // A change from the page holds the unit in remote control, as a script's does.
    const auto remote = [this, &origin] {
        if (m_unit.remoteState() == SwitchUnit::RemoteState::Local)
            m_unit.setRemoteState(SwitchUnit::RemoteState::Remote, origin);
    };
    const auto failed = [](const ScpiError &error) {
        return refusal(422, QString::fromUtf8(error.answer()));
    };
    const WebReply ok = json(200, {{QStringLiteral("ok"), true}});
    if (path == QLatin1String("/api/select")) {
        const int input = inputNumber(body.value(QStringLiteral("input")).toString());
        if (input == 0)
            return refusal(400, QStringLiteral("\"input\" is right, bottom, left or top"));
        m_unit.appendLog(
            QStringLiteral("Remote %1: switch %2 to input %3").arg(origin.name).arg(number).arg(input));
        m_unit.request(
            {{{number - 1, TLine(input)}}}, origin, this,
            [this, answer = request.answerLater()](const MoveResult &result) { answer(moveReply(result)); });
        return {WebReply::Later, {}, {}, {}};
    }
    if (path == QLatin1String("/api/label")) {
        const std::optional<LabelId> label = labelOfKey(body.value(QStringLiteral("label")).toString());
        if (!label)
            return refusal(400,
                           QStringLiteral("\"label\" is one of inputBank, relay, output, outputName, right, "
                                          "bottom, left, top"));
        const QString text = body.value(QStringLiteral("text")).toString();
        if (const ScpiError error = ScpiParser::labelTextError(text); error.code)
            return failed(error);
        m_unit.appendLog(QStringLiteral("Remote %1: switch %2's label %3 set to \"%4\"")
                             .arg(origin.name)
                             .arg(number)
                             .arg(QLatin1String(LabelKeys[size_t(*label)]), text));
        remote();
        m_unit.setLabelText(number - 1, *label, text);
        return ok;
    }
    if (path == QLatin1String("/api/reset-counters")) {
        remote();
        m_unit.appendLog(
            QStringLiteral("Remote %1: switch %2's counters reset").arg(origin.name).arg(number));
        m_unit.health().resetSwitch(number - 1);
        return ok;
    }
    // The names MMEMory takes: a plain name in the configuration folder, checked there.
    QString fileName;
    if (const ScpiError error =
            ScpiParser::configFileName(body.value(QStringLiteral("name")).toString(), fileName);
        error.code)
        return failed(error);
    const QString folder = m_unit.configFolder();
    const QString file = folder + fileName;
    remote();
    if (path == QLatin1String("/api/save")) {
        m_unit.appendLog(QStringLiteral("Remote %1: save as %2").arg(origin.name, fileName));
        // A link is never followed, as for a script's store.
        try {
            m_unit.saveConfig(file);
        } catch (const ConfigFileError &e) {
            return failed(
                {ScpiError::MassStorageError, e.cause() == ConfigFileError::Cause::SymbolicLink
                                                  ? QStringLiteral("%1 is a symbolic link").arg(fileName)
                                                  : e.message()});
        }
        return ok;
    }
    m_unit.appendLog(QStringLiteral("Remote %1: load %2").arg(origin.name, fileName));
    if (!QFileInfo::exists(file) && !QFileInfo(file).isSymLink())
        return failed({ScpiError::FileNameNotFound, fileName});
    try {
        m_unit.loadConfigAsMove(
            file, origin, this,
            [this, answer = request.answerLater()](const MoveResult &result) { answer(moveReply(result)); });
    } catch (const ConfigFileError &e) {
        return failed({ScpiError::MassStorageError, e.message()});
    }
    return {WebReply::Later, {}, {}, {}};
}

// What the page hears of a move: its errors in the form a script reads them.
WebReply WebServer::moveReply(const MoveResult &result) const
{
    const auto channel = Channel::of;
    QList<QByteArray> errors;
    switch (result.outcome) {
    case MoveResult::Outcome::Confirmed: return json(200, {{QStringLiteral("ok"), true}});
    case MoveResult::Outcome::Refused: return refusal(409, result.reason);
    case MoveResult::Outcome::Unconfirmed:
        for (const int r : result.unconfirmed) {
            const RelayState &s = m_unit.relay(r);
            errors +=
                ScpiError{ScpiError::HardwareError,
                          QStringLiteral("switch %1: expected %2, feedback %3")
                              .arg(r + 1)
                              .arg(channel(r, s.SelPosition))
                              .arg(isInput(s.ActualPosition) ? QString::number(channel(r, s.ActualPosition))
                                                             : QStringLiteral("none"))}
                    .answer();
        }
        break;
    case MoveResult::Outcome::Overtaken: {
        QStringList switches;
        for (const int r : result.overtaken)
            switches += QString::number(r + 1);
        if (result.reason == QLatin1String("local control"))
            return refusal(409, QStringLiteral("Local control was taken, or remote control turned off; the "
                                               "change did not complete"));
        errors += ScpiError{ScpiError::HardwareError,
                            QStringLiteral("switch %1: changed by %2 before it was confirmed")
                                .arg(switches.join(QLatin1String(", ")), result.reason)}
                      .answer();
        break;
    }
    }
    return refusal(422, QString::fromUtf8(errors.join(',')));
}

Origin WebServer::originOf(const WebSessions::Session &session) const
{
    return {Origin::Kind::Web, session.number, clientName(session)};
}

WebPassword::Stored WebServer::storedPassword()
{
    WebPassword::Stored stored = WebPassword::read(m_passwordPath);
    if (stored.state != WebPassword::Stored::State::Refused) {
        m_passwordRefusal.clear();
    } else if (stored.reason != m_passwordRefusal) {
        m_passwordRefusal = stored.reason;
        m_unit.appendLog(QStringLiteral("Web page: the password file %1 is not used (%2): nobody can log in "
                                        "until the password is set again with: %3")
                             .arg(m_passwordPath, stored.reason, WebPassword::setCommand()),
                         LogLevel::Error);
    }
    return stored;
}

void WebServer::followPassword(const QByteArray &hash)
{
    const QList<WebSessions::Session> ended =
        m_sessions.followPassword(QCryptographicHash::hash(hash, QCryptographicHash::Sha256));
    if (ended.isEmpty())
        return;
    m_unit.appendLog(
        QStringLiteral("Web page: the password was changed; %1 login(s) ended").arg(ended.size()));
    for (const WebSessions::Session &session : ended)
        loginEnded(session);
}

// A login has ended: its moves still waiting are dropped.
void WebServer::loginEnded(const WebSessions::Session &session)
{
    m_unit.originEnded(originOf(session));
}

// The last lines of the log that pass the log window's filter, oldest first:
// /api/log?changes=1&switch=3&lines=100 (switch 0 or absent: all).
WebReply WebServer::logLines(const WebRequest &request)
{
    const QUrlQuery query(request.query);
    LogFilter filter;
    filter.changesOnly = query.queryItemValue(QStringLiteral("changes")) == QLatin1String("1");
    // An absent or unreadable number becomes 0. Anything outside 1 to RelayCount gives the index
    // -1, which selects all switches rather than an error.
    const int number = query.queryItemValue(QStringLiteral("switch")).toInt();
    filter.relayIndex = number >= 1 && number <= RelayCount ? number - 1 : -1;
    int wanted = query.queryItemValue(QStringLiteral("lines")).toInt();
    // Absent, unreadable, zero and negative all mean 100 lines; larger wishes are cut to
    // MaxLogLines.
    wanted = wanted <= 0 ? 100 : qMin(wanted, MaxLogLines);
    // Only a bounded stretch is searched: a log full of card calls holds a million lines.
    constexpr qsizetype MaxScanned = 100'000;
    LogStore &log = m_unit.log();
    QJsonArray lines;
    QList<qsizetype> found;
    // The search runs back from the newest line and stops at the start of the log, when enough
    // lines are found, or after MaxScanned lines. A rare kind of line can therefore give fewer
    // than wanted although older ones exist.
    for (qsizetype i = log.lineCount() - 1, scanned = 0;
         i >= 0 && found.size() < wanted && scanned < MaxScanned; --i, ++scanned) {
        if (filter.passes(log.level(i), log.utf8Line(i)))
            found.append(i);
    }
    // The indexes were gathered newest first, so they are read backwards to give the oldest first.
    for (auto it = found.crbegin(); it != found.crend(); ++it)
        lines.append(QJsonObject{{QStringLiteral("level"), levelName(log.level(*it))},
                                 {QStringLiteral("text"), log.line(*it)}});
    return json(200, {{QStringLiteral("lines"), lines}});
}

// The configurations MMEMory:LOAD can name, as MMEMory:CATalog? lists them.
WebReply WebServer::configurations() const
{
    const QStringList files =
        QDir(m_unit.configFolder())
            .entryList({QStringLiteral("*.RFSwitchConfig")}, QDir::Files | QDir::NoSymLinks, QDir::Name);
    QJsonArray names;
    for (const QString &file : files) {
        const QString name = file.chopped(int(qstrlen(".RFSwitchConfig")));
        QString fileName;
        if (file.contains(QChar::ReplacementCharacter) ||
            ScpiParser::configFileName(name, fileName).code != ScpiError::NoError || fileName != file)
            continue;
        names.append(name);
    }
    return json(200,
                {{QStringLiteral("names"), names},
                 {QStringLiteral("current"), QFileInfo(m_unit.currentConfigFilePath()).completeBaseName()}});
}

// A page of this unit only: its Origin must be the unit as the request reached it, as for a change
// (a page elsewhere, another port of the same host among them, could otherwise read the unit
// through its visitor's browser). A session cookie sent must name a session: a page that lost its
// login hears so from /api/session, not here.
WebReply WebServer::liveUpgrade(const WebRequest &request)
{
    if (!originAllowed(request))
        return text(403, "Live updates are for this unit's own page");
    if (!cookieValue(request.header("Cookie"), CookieName).isEmpty() && !sessionOf(request))
        return text(403, "That login has ended");
    if (m_live.size() >= MaxLivePages)
        return text(503, "Too many open pages");
    if (livePagesFrom(request.peer) >= MaxLivePagesPerAddress)
        return text(503, "Too many open pages from this address");
    return {101, {}, {}, {}};
}

int WebServer::livePagesFrom(const QHostAddress &peer) const
{
    return int(std::count_if(m_live.cbegin(), m_live.cend(), [&peer](const LivePage &page) {
        return page.peer.isEqual(peer, QHostAddress::TolerantConversion);
    }));
}

void WebServer::acceptLivePage(QWebSocket *socket)
{
    socket->setParent(this);
    // Checked again: several upgrades may have been let through before the first socket came.
    if (m_live.size() >= MaxLivePages || livePagesFrom(socket->peerAddress()) >= MaxLivePagesPerAddress) {
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
        socket->deleteLater();
        return;
    }
    m_live.append(LivePage{socket, socket->peerAddress(), {}});
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        m_live.removeIf([socket](const LivePage &page) { return page.socket == socket; });
        socket->deleteLater();
    });
    // A page that fell behind hears the state once it has read what waited for it.
    connect(socket, &QWebSocket::bytesWritten, this, [this, socket] { sendTo(socket); });
    // The page reads; anything it sends is dropped unread.
    socket->setReadBufferSize(1024);
    // Every open page holds what was pushed last; the new one starts from now, and so do they.
    m_lastPushed = QJsonDocument(state()).toJson(QJsonDocument::Compact);
    sendTo(socket);
}

// Many signals lead here, so it has to be cheap. Without an open page nothing is built at all, and
// a page that connects later gets a fresh state from acceptLivePage.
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
    for (const LivePage &page : std::as_const(m_live))
        sendTo(page.socket);
}

void WebServer::sendTo(QWebSocket *socket)
{
    const auto page = std::find_if(m_live.begin(), m_live.end(),
                                   [socket](const LivePage &p) { return p.socket == socket; });
    if (page == m_live.end() || page->sent == m_lastPushed || socket->bytesToWrite() > MaxLiveBacklogBytes)
        return;
    page->sent = m_lastPushed;
    socket->sendTextMessage(QString::fromUtf8(m_lastPushed));
}
