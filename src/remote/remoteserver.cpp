#include "remote/remoteserver.h"

#include "hardware/clock.h"
#include "remote/remoteconnection.h"
#include "remote/scpiparser.h"
#include "unit/switchunit.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace {

QByteArray errorLine(int code, const QString &detail)
{
    return ScpiError{code, detail}.answer() + '\n';
}

} // namespace

RemoteServer::RemoteServer(SwitchUnit &unit, QObject *parent)
    : QObject(parent)
    , m_unit(unit)
    , m_listener(std::make_unique<RemoteListener>())
    , m_instrument(unit)
    , m_reader(unit)
    , m_refusals(QStringLiteral("Remote control"), QStringLiteral("connection"),
                 QStringLiteral("already %1 clients").arg(MaxClients),
                 [&unit](const QString &line) { unit.appendLog(line); })
{
    m_listener->accepted = [this](qintptr descriptor) { accept(descriptor); };
    // The user took local control (the window's button): what clients queued must not move the
    // switches afterwards. A client's own SYST:LOC, and the return to local when the last client
    // leaves, are not that.
    // STATus event bits latch when their condition rises, for every client.
    connect(&m_unit, &SwitchUnit::cardStatusChanged, this, &RemoteServer::updateConditions);
    connect(&m_unit, &SwitchUnit::tickCompleted, this, &RemoteServer::updateConditions);
    connect(&m_instrument, &RemoteInstrument::operationConditionChanged, this,
            &RemoteServer::updateConditions);
    connect(&m_unit, &SwitchUnit::remoteStateChanged, this, [this](SwitchUnit::RemoteState state) {
        if (state == SwitchUnit::RemoteState::Local && !m_settingState && !m_instrument.inCommand())
            stopWaitingLines(QStringLiteral("local control taken"));
    });
}

RemoteServer::~RemoteServer()
{
    // Done while the members still exist: it cuts the connections' signals to the server, stops a
    // running line and puts the unit back to local.
    close();
}

void RemoteServer::setIdleTimeout(int seconds)
{
    // In milliseconds it must fit a QTimer's int: 2147484 s would wrap to a negative interval.
    m_idleTimeoutS = std::clamp(seconds, 0, std::numeric_limits<int>::max() / 1000);
    for (const std::shared_ptr<Client> &client : std::as_const(m_clients)) {
        client->idle.setInterval(m_idleTimeoutS * 1000);
        if (m_idleTimeoutS > 0)
            client->idle.start();
        else
            client->idle.stop();
    }
}

bool RemoteServer::parseListenAddress(const QString &text, quint16 defaultPort, QHostAddress &address,
                                      quint16 &port, QString &error)
{
    const QString given = text.trimmed();
    if (given.isEmpty()) {
        error = QStringLiteral("an empty address: give [address:]port, such as %1").arg(defaultPort);
        return false;
    }
    QString host = given;
    QString portText = QString::number(defaultPort);
    const qsizetype colon = given.indexOf(QLatin1Char(':'));
    const bool digitsOnly =
        std::all_of(given.cbegin(), given.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (digitsOnly) {
        host = QStringLiteral("127.0.0.1");
        portText = given;
    } else if (given.startsWith(QLatin1Char('['))) {
        const qsizetype close = given.indexOf(QLatin1Char(']'));
        if (close < 0) {
            error = QStringLiteral("\"%1\" has no \"]\" after its address").arg(given);
            return false;
        }
        host = given.mid(1, close - 1);
        const QString rest = given.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':'))) {
            error = QStringLiteral("\"%1\": after \"]\" come \":\" and the port").arg(given);
            return false;
        }
        if (!rest.isEmpty())
            portText = rest.mid(1);
    } else if (given.count(QLatin1Char(':')) > 1) {
        error = QStringLiteral("\"%1\": an IPv6 address goes in brackets, as [::1]:%2")
                    .arg(given)
                    .arg(defaultPort);
        return false;
    } else if (colon >= 0) {
        host = given.left(colon);
        portText = given.mid(colon + 1);
    }
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        host = QStringLiteral("127.0.0.1");
    bool ok = false;
    const uint number = portText.toUInt(&ok);
    if (!ok || number > 65535) {
        error = QStringLiteral("\"%1\" is no port (0 to 65535)").arg(portText);
        return false;
    }
    QHostAddress parsed;
    if (!parsed.setAddress(host)) {
        error = colon < 0 && !given.startsWith(QLatin1Char('['))
                    ? QStringLiteral("\"%1\" is neither a port (0 to 65535) nor an IP address").arg(given)
                    : QStringLiteral("\"%1\" is no IP address").arg(host);
        return false;
    }
    address = parsed;
    port = quint16(number);
    return true;
}

bool RemoteServer::listen(const QHostAddress &address, quint16 port, QString &error)
{
    close();
    if (!m_listener->listen(address, port)) {
        error = m_listener->errorString();
        return false;
    }
    if (!address.isLoopback())
        m_unit.appendLog(QStringLiteral("Remote control listens on %1, beyond this computer: every host that "
                                        "reaches this address can drive the switches")
                             .arg(addressText()));
    else
        m_unit.appendLog(QStringLiteral("Remote control listens on %1").arg(addressText()));
    m_unit.setRemoteControlListening(true);
    emit listeningChanged();
    return true;
}

void RemoteServer::close()
{
    const bool was = m_listener->isListening();
    m_unit.setRemoteControlListening(false);
    m_listener->close();
    const bool hadClients = !m_clients.isEmpty();
    const QList<std::shared_ptr<Client>> clients = std::exchange(m_clients, {});
    for (const std::shared_ptr<Client> &client : clients) {
        if (!client->connection)
            continue; // a link: its transport closes it
        client->connection->disconnect(this);
        client->connection->abort();
        client->connection->deleteLater();
    }
    if (std::exchange(m_lockHolder, 0) != 0)
        emit lockReleased();
    m_running.reset();
    m_leftErrors.clear();
    m_refusals.flush();
    if (m_runningLine)
        m_instrument.abandon();
    if (hadClients)
        emit clientCountChanged(0);
    // At once, also while the abandoned line waits for the confirmation of its last switch.
    if (m_unit.remoteState() != SwitchUnit::RemoteState::Local) {
        m_settingState = true;
        m_unit.setRemoteState(SwitchUnit::RemoteState::Local);
        m_settingState = false;
    }
    if (was)
        emit listeningChanged();
}

bool RemoteServer::isListening() const
{
    return m_listener->isListening();
}

QHostAddress RemoteServer::address() const
{
    return m_listener->serverAddress();
}

quint16 RemoteServer::port() const
{
    return m_listener->serverPort();
}

QString RemoteServer::addressText() const
{
    return hostText(address()) + QLatin1Char(':') + QString::number(port());
}

void RemoteServer::accept(qintptr descriptor)
{
    auto *connection = new RemoteConnection(int(descriptor), this);
    if (socketClientCount() >= MaxClients) {
        m_refusals.refused(connection->peer(),
                           QStringLiteral("Remote: connection from %1 closed: already %2 clients")
                               .arg(connection->peer())
                               .arg(MaxClients));
        refuse(connection,
               errorLine(ScpiError::DeviceSpecificError,
                         QStringLiteral("%1 clients are connected: connection refused").arg(MaxClients)));
        return;
    }
    auto client = std::make_shared<Client>();
    client->connection = connection;
    client->peer = connection->peer();
    client->idle.setSingleShot(true);
    client->idle.setInterval(m_idleTimeoutS * 1000);
    client->number = ++m_lastClient;
    client->status->errors = takeLeftErrors(client->peer);
    m_clients.append(client);
    m_unit.appendLog(QStringLiteral("Remote: client %1 connected").arg(client->peer));
    const std::weak_ptr<Client> weak = client;
    connect(connection, &RemoteConnection::received, this, [this, weak](const QByteArray &bytes) {
        if (const std::shared_ptr<Client> c = weak.lock())
            received(c, bytes);
    });
    connect(connection, &RemoteConnection::inputEnded, this, [this, weak] {
        if (const std::shared_ptr<Client> c = weak.lock())
            finishIfDone(c);
    });
    connect(connection, &RemoteConnection::gone, this, [this, connection] { dropClient(connection); });
    connect(&client->idle, &QTimer::timeout, this, [this, weak] {
        if (const std::shared_ptr<Client> c = weak.lock())
            idleTimedOut(c);
    });
    if (m_idleTimeoutS > 0)
        client->idle.start();
    emit clientCountChanged(clientCount());
}

// Closed once what it was told has gone out (or the linger ran out).
void RemoteServer::refuse(RemoteConnection *connection, const QByteArray &tell)
{
    connection->disconnect(this);
    if (m_closing >= MaxClosing || tell.isEmpty()) {
        connection->abort();
        connection->deleteLater();
        return;
    }
    ++m_closing;
    connect(connection, &RemoteConnection::gone, this, [this, connection] {
        --m_closing;
        connection->deleteLater();
    });
    connection->send(tell);
    connection->finish();
}

std::shared_ptr<RemoteServer::Client> RemoteServer::linkClient(int link) const
{
    for (const std::shared_ptr<Client> &c : m_clients) {
        // 0 stands for "no link", as for the socket clients, and so it finds nobody.
        if (link != 0 && c->link == link)
            return c;
    }
    return nullptr;
}

int RemoteServer::socketClientCount() const
{
    return int(std::count_if(m_clients.cbegin(), m_clients.cend(),
                             [](const std::shared_ptr<Client> &c) { return c->connection != nullptr; }));
}

int RemoteServer::openLink(const QString &peer, LinkAnswered answered)
{
    auto client = std::make_shared<Client>();
    m_lastLink = m_lastLink == std::numeric_limits<int>::max() ? 1 : m_lastLink + 1;
    client->link = m_lastLink;
    client->peer = peer;
    client->answered = std::move(answered);
    client->number = ++m_lastClient;
    client->status->errors = takeLeftErrors(peer);
    m_clients.append(client);
    emit clientCountChanged(clientCount());
    return client->link;
}

void RemoteServer::closeLink(int link)
{
    const std::shared_ptr<Client> client = linkClient(link);
    if (!client)
        return;
    m_clients.removeOne(client);
    keepErrors(*client);
    if (m_running == client) {
        m_running.reset();
        m_instrument.abandon();
    }
    m_unit.originEnded(originOf(*client));
    if (m_lockHolder == link) {
        m_lockHolder = 0;
        emit lockReleased();
        runNextLater();
    }
    emit clientCountChanged(clientCount());
    backToLocalWhenIdle();
}

void RemoteServer::queueLinkLines(int link, const QList<ScpiLineFramer::Line> &lines)
{
    const std::shared_ptr<Client> client = linkClient(link);
    if (!client)
        return;
    for (const ScpiLineFramer::Line &line : lines) {
        if (!line.overrun && line.text.trimmed().isEmpty() && !line.text.contains(';'))
            continue;
        // A socket client is closed at this point; a link stays open, loses the line and finds the
        // error in its queue. The loop goes on, so a later, shorter line may still fit under the
        // byte limit.
        if (client->queued.size() >= MaxQueuedLines ||
            client->queuedBytes + line.text.size() > MaxQueuedBytes) {
            client->status->queue(
                {ScpiError::QueueOverflow,
                 QStringLiteral("over %1 lines (1 MiB) waiting to run: line dropped").arg(MaxQueuedLines)});
            continue;
        }
        client->queued.append(Line{line.text, line.overrun});
        client->queuedBytes += line.text.size();
    }
    runNext();
}

void RemoteServer::clearLink(int link)
{
    const std::shared_ptr<Client> client = linkClient(link);
    if (!client)
        return;
    client->queued.clear();
    client->queuedBytes = 0;
    if (m_running == client) {
        // m_running stays set, unlike in closeLink(), because the link lives on. The flag makes
        // lineDone() throw away the answers of the stopped line, and is set first so that it is in
        // place whenever done runs.
        client->discardRunning = true;
        m_instrument.abandon();
    }
}

void RemoteServer::dropLinkAnswers(int link)
{
    const std::shared_ptr<Client> client = linkClient(link);
    if (!client)
        return;
    for (Line &line : client->queued)
        line.quiet = true;
    if (m_running == client)
        client->discardRunning = true;
}

quint8 RemoteServer::statusByte(int link, bool messageAvailable) const
{
    const std::shared_ptr<Client> client = linkClient(link);
    return client ? client->status->statusByte(messageAvailable) : 0;
}

void RemoteServer::queueLinkError(int link, const ScpiError &error)
{
    if (const std::shared_ptr<Client> client = linkClient(link))
        client->status->queue(error);
}

bool RemoteServer::lock(int link)
{
    if (lockedByOther(link) || !linkClient(link))
        return false;
    // There is one holder and no count: a single unlock() frees the lock however often it was
    // taken. A line of another client that is already running is not stopped; the lock affects the
    // choice of the next ones.
    m_lockHolder = link;
    return true;
}

bool RemoteServer::unlock(int link)
{
    // Without the test for 0, unlock(0) on a free lock would match m_lockHolder and announce a
    // release that did not happen.
    if (link == 0 || m_lockHolder != link)
        return false;
    // Cleared before the signal, so a slot that calls lock() in answer to it finds the lock free.
    m_lockHolder = 0;
    emit lockReleased();
    runNextLater();
    return true;
}

void RemoteServer::setRemoteState(SwitchUnit::RemoteState state, int link)
{
    m_settingState = true;
    const std::shared_ptr<Client> client = linkClient(link);
    m_unit.setRemoteState(state, client ? originOf(*client) : Origin::window());
    m_settingState = false;
}

// The pointer must not be null: links have no connection, and a null one would match the first of
// them.
std::shared_ptr<RemoteServer::Client> RemoteServer::clientOf(const RemoteConnection *connection) const
{
    for (const std::shared_ptr<Client> &c : m_clients) {
        if (c->connection == connection)
            return c;
    }
    return nullptr;
}

// The idle time-out runs from the client's last line that takes a place, and from the first
// byte past the blanks of the line it sends now, which must end within it: blanks, empty lines
// and the bytes of a line already begun do not start it again, so that a client that sends a
// blank now and then, or a line without end, cannot hold its place for ever.
void RemoteServer::received(const std::shared_ptr<Client> &client, const QByteArray &bytes)
{
    const bool begun = client->framer.lineBegun();
    const QList<ScpiLineFramer::Line> lines = client->framer.feed(bytes);
    // A line begun here, after the lines these bytes ended, starts the time-out whatever they were.
    bool active = client->framer.lineBegun() && (!begun || !lines.isEmpty());
    for (const ScpiLineFramer::Line &line : lines) {
        if (!line.overrun && ScpiParser::looksLikeHttp(line.text)) {
            closeClient(client, QStringLiteral("it sent an HTTP request"), QByteArray());
            return;
        }
        // A line of blanks and ';' does nothing and answers nothing: not worth a place.
        if (!line.overrun && line.text.trimmed().isEmpty() && !line.text.contains(';'))
            continue;
        active = true;
        if (client->queued.size() >= MaxQueuedLines ||
            client->queuedBytes + line.text.size() > MaxQueuedBytes) {
            closeClient(client, QStringLiteral("over %1 lines waiting to run").arg(MaxQueuedLines),
                        errorLine(ScpiError::QueueOverflow,
                                  QStringLiteral("over %1 lines (1 MiB) waiting to run: connection closed")
                                      .arg(MaxQueuedLines)));
            return;
        }
        client->queued.append(Line{line.text, line.overrun});
        client->queuedBytes += line.text.size();
    }
    if (active && m_idleTimeoutS > 0)
        client->idle.start();
    runNext();
}

void RemoteServer::closeClient(const std::shared_ptr<Client> &client, const QString &reason,
                               const QByteArray &tell)
{
    const qsizetype i = m_clients.indexOf(client);
    if (i < 0)
        return;
    m_clients.removeAt(i);
    keepErrors(*client);
    if (m_running == client) {
        m_running.reset();
        m_instrument.abandon();
    }
    m_unit.originEnded(originOf(*client));
    client->queued.clear();
    client->idle.stop();
    m_unit.appendLog(QStringLiteral("Remote: connection from %1 closed: %2").arg(client->peer, reason));
    refuse(client->connection, tell);
    emit clientCountChanged(clientCount());
    backToLocalWhenIdle();
}

void RemoteServer::dropClient(const RemoteConnection *connection)
{
    const std::shared_ptr<Client> client = clientOf(connection);
    if (client) {
        m_unit.appendLog(QStringLiteral("Remote: client %1 gone").arg(client->peer));
        m_clients.removeOne(client);
        keepErrors(*client);
        if (m_running == client) {
            m_running.reset();
            m_instrument.abandon(); // what is left of its line must not move the switches either
        }
        m_unit.originEnded(originOf(*client));
        client->connection->deleteLater();
        emit clientCountChanged(clientCount());
    }
    backToLocalWhenIdle();
}

// A client that has ended its sending leaves once its lines have run and its answers gone out.
void RemoteServer::finishIfDone(const std::shared_ptr<Client> &client)
{
    // Called when the input ends and again after each line, so whichever comes last lets the
    // client go. Until gone() arrives it remains in m_clients and counts as connected.
    if (!client->connection || !client->connection->inputHasEnded() || !client->queued.isEmpty() ||
        m_running == client)
        return;
    client->idle.stop();
    client->connection->finish(); // gone() follows, which drops the client
}

void RemoteServer::idleTimedOut(const std::shared_ptr<Client> &client)
{
    if (client->connection->inputHasEnded()) {
        client->idle.start();
        return;
    }
    // Begun a time-out ago: whatever waits, only the client can end it.
    if (client->framer.lineBegun()) {
        closeClient(
            client, QStringLiteral("a line not ended within %1 s").arg(m_idleTimeoutS),
            errorLine(ScpiError::DeviceSpecificError,
                      QStringLiteral("a line not ended within %1 s: connection closed").arg(m_idleTimeoutS)));
        return;
    }
    if (!client->queued.isEmpty() || m_running == client) {
        client->idle.start();
        return;
    }
    closeClient(client, QStringLiteral("idle for %1 s").arg(m_idleTimeoutS),
                errorLine(ScpiError::DeviceSpecificError,
                          QStringLiteral("idle for %1 s: connection closed").arg(m_idleTimeoutS)));
}

// One line per turn of the event loop: between two lines the window repaints, a click is served,
// and the clients' bytes (and their resets) are read.
void RemoteServer::runNext()
{
    if (m_runningLine) {
        runReadingLine();
        return;
    }
    // The next client in turn that has a line waiting.
    std::shared_ptr<Client> client;
    for (qsizetype k = 0; k < m_clients.size() && !client; ++k) {
        const std::shared_ptr<Client> &c = m_clients[(m_turn + k) % m_clients.size()];
        // While a link holds the lock, the others' lines wait.
        if (!c->queued.isEmpty() && (m_lockHolder == 0 || c->link == m_lockHolder)) {
            client = c;
            m_turn = (m_turn + k + 1) % m_clients.size();
        }
    }
    if (!client) {
        backToLocalWhenIdle();
        return;
    }
    const Line next = client->queued.takeFirst();
    client->queuedBytes -= next.text.size();
    if (next.overrun) {
        client->status->queue({ScpiError::InputBufferOverrun, QStringLiteral("a line over 4 KiB")});
        finishIfDone(client);
        runNextLater();
        return;
    }
    m_runningLine = true;
    m_running = client;
    client->discardRunning = next.quiet;
    m_instrument.runLine(next.text, originOf(*client), client->status,
                         MaxUnsentBytes - (client->connection ? client->connection->unsent() : 0),
                         [this](const QByteArray &answers, bool overflowed) {
                             lineDone(answers, overflowed);
                             runNextLater();
                         });
}

void RemoteServer::runReadingLine()
{
    // Not from within a command (a close's own drive calls back): only while the line waits.
    if (m_instrument.inCommand() || m_reader.busy())
        return;
    for (qsizetype k = 0; k < m_clients.size(); ++k) {
        const std::shared_ptr<Client> client = m_clients[(m_turn + k) % m_clients.size()];
        if (client == m_running || client->queued.isEmpty() || client->queued.first().overrun ||
            (m_lockHolder != 0 && client->link != m_lockHolder) ||
            !RemoteInstrument::unaffectedByMoves(client->queued.first().text))
            continue;
        const Line next = client->queued.takeFirst();
        client->queuedBytes -= next.text.size();
        m_reader.runLine(next.text, originOf(*client), client->status,
                         MaxUnsentBytes - (client->connection ? client->connection->unsent() : 0),
                         [this, client, quiet = next.quiet](const QByteArray &answers, bool overflowed) {
                             if (!quiet)
                                 answer(client, answers, overflowed);
                         });
        runNextLater(); // one line per turn of the event loop, as for the others
        return;
    }
}

void RemoteServer::runNextLater()
{
    // Several requests within one turn of the event loop become one call. The flag is cleared
    // before runNext(), so that this call can post the next.
    if (m_nextPosted)
        return;
    m_nextPosted = true;
    QTimer::singleShot(0, this, [this] {
        m_nextPosted = false;
        runNext();
    });
}

void RemoteServer::lineDone(const QByteArray &answers, bool overflowed)
{
    const std::shared_ptr<Client> client = std::exchange(m_running, nullptr);
    // The instrument is free from here on, also when the client has gone in the meantime.
    m_runningLine = false;
    if (!client)
        return; // it has gone, or was closed
    // The flag is set by clearLink() alone, so it concerns links; a socket client gets what was
    // answered before the line stopped.
    if (!client->connection && std::exchange(client->discardRunning, false))
        return;
    answer(client, answers, overflowed);
}

void RemoteServer::answer(const std::shared_ptr<Client> &client, const QByteArray &answers, bool overflowed)
{
    if (!client->connection) {
        // A link is not closed over too many answers: they are dropped as a whole and the error
        // queue says so. A line without queries calls nothing back.
        if (overflowed)
            client->status->queue(
                {ScpiError::QueueOverflow, QStringLiteral("over 1 MiB of answers: dropped")});
        else if (!answers.isEmpty())
            client->answered(answers + '\n');
        return;
    }
    // The 1 is the newline. Answers that exactly fill the room given to runLine() still go over
    // the limit with it if the socket has sent nothing since.
    if (overflowed || client->connection->unsent() + answers.size() + 1 > MaxUnsentBytes) {
        closeClient(client, QStringLiteral("over 1 MiB of answers not read"),
                    errorLine(ScpiError::QueueOverflow,
                              QStringLiteral("over 1 MiB of answers not read: connection closed")));
        return;
    }
    if (!answers.isEmpty())
        client->connection->send(answers + '\n');
    finishIfDone(client);
}

void RemoteServer::stopWaitingLines(const QString &why)
{
    // The line running first: its answers go out before those of the lines after it.
    const bool wasRunning = m_runningLine;
    if (m_runningLine)
        m_instrument.abandon(why);
    qsizetype dropped = 0;
    for (const std::shared_ptr<Client> &client : std::as_const(m_clients)) {
        if (client->queued.isEmpty())
            continue;
        // Each dropped line's queries are answered all the same (*OPC? with 1, the others with
        // SCPI's not-a-number), and the client's queue says why: a script reading its answers
        // must not wait for ever, nor take the dropped lines for done.
        QByteArray answers;
        for (const Line &line : std::as_const(client->queued)) {
            QList<QByteArray> fields;
            const QList<ScpiCommand> commands = ScpiParser::parseLine(line.text).commands;
            for (const ScpiCommand &command : commands) {
                if (command.isQuery())
                    fields +=
                        command.id == ScpiCommand::Id::OpcQuery ? QByteArray("1") : QByteArray("9.91E37");
            }
            if (!fields.isEmpty())
                answers += fields.join(';') + '\n';
        }
        client->status->queue({ScpiError::ExecutionError,
                               QStringLiteral("%1: %2 line(s) not run").arg(why).arg(client->queued.size())});
        dropped += client->queued.size();
        client->queued.clear();
        client->queuedBytes = 0;
        if (answers.isEmpty())
            continue;
        if (client->connection) {
            client->connection->send(answers);
        } else if (client->answered) {
            const QList<QByteArray> lines = answers.split('\n');
            for (const QByteArray &answer : lines)
                if (!answer.isEmpty())
                    client->answered(answer + '\n');
        }
    }
    if (dropped > 0 || wasRunning)
        m_unit.appendLog(
            QStringLiteral("Remote: %1: %2 waiting lines dropped%3")
                .arg(why)
                .arg(dropped)
                .arg(wasRunning ? QStringLiteral(", the rest of the line running stopped") : QString()));
}

void RemoteServer::keepErrors(const Client &client)
{
    if (client.status->errors.isEmpty())
        return;
    if (m_leftErrors.size() >= MaxLeftErrorHosts && !m_leftErrors.contains(hostOf(client.peer)))
        m_leftErrors.erase(m_leftErrors.cbegin());
    ScpiStatus kept;
    kept.errors = takeLeftErrors(client.peer);
    for (const ScpiError &e : std::as_const(client.status->errors))
        kept.queue(e);
    m_leftErrors.insert(hostOf(client.peer), LeftErrors{kept.errors, m_unit.clock().nowMs()});
}

// What a client of the same address left within the last few seconds; older errors are another
// program's, which a script that connects later must never read as its own.
QList<ScpiError> RemoteServer::takeLeftErrors(const QString &peer)
{
    const auto left = m_leftErrors.constFind(hostOf(peer));
    if (left == m_leftErrors.cend())
        return {};
    const LeftErrors taken = *left;
    m_leftErrors.erase(left);
    if (m_unit.clock().nowMs() - taken.leftAtMs > LeftErrorsMs)
        return {};
    return taken.errors;
}

Origin RemoteServer::originOf(const Client &client) const
{
    return {client.link ? Origin::Kind::Vxi11 : Origin::Kind::Scpi, client.number, client.peer};
}

void RemoteServer::updateConditions()
{
    const quint16 ques = m_instrument.questionableCondition();
    const quint16 oper = m_instrument.operationCondition();
    // Bits set now that were not set last time: from 0x0100 to 0x0300 gives 0x0200. The new values
    // are stored before the early return, so that a bit that has fallen counts as risen when it
    // comes back.
    const quint16 quesRose = ques & ~m_questionable;
    const quint16 operRose = oper & ~m_operation;
    m_questionable = ques;
    m_operation = oper;
    if (!quesRose && !operRose)
        return;
    for (const std::shared_ptr<Client> &client : std::as_const(m_clients))
        client->status->conditionsRose(quesRose, operRose);
}

void RemoteServer::backToLocalWhenIdle()
{
    // The page's logins hold the unit too, until they log out.
    if (!m_clients.isEmpty() || m_runningLine || m_unit.remoteState() == SwitchUnit::RemoteState::Local ||
        m_unit.heldByRemoteOrigins())
        return;
    m_settingState = true;
    m_unit.setRemoteState(SwitchUnit::RemoteState::Local);
    m_settingState = false;
}
