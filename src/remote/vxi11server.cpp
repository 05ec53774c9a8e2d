#include "remote/vxi11server.h"

#include "remote/remoteconnection.h"
#include "remote/remoteserver.h"
#include "remote/scpierror.h"
#include "unit/switchunit.h"

#include <QtEndian>

#include <netinet/in.h>
#include <rpc/pmap_clnt.h>
#include <rpc/rpc.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace {

// The core channel's procedures.
enum Proc : quint32 {
    // These numbers arrive from the client in the call header. One without an entry reaches the
    // default of handleCore() and is answered PROC_UNAVAIL.
    CreateLink = 10,
    DeviceWrite = 11,
    DeviceRead = 12,
    DeviceReadStb = 13,
    DeviceTrigger = 14,
    DeviceClear = 15,
    DeviceRemote = 16,
    DeviceLocal = 17,
    DeviceLock = 18,
    DeviceUnlock = 19,
    DeviceEnableSrq = 20,
    DeviceDocmd = 22,
    DestroyLink = 23,
    CreateIntrChan = 25,
    DestroyIntrChan = 26,
};
constexpr quint32 DeviceAbort = 1;

// Device_ErrorCode values.
enum Error : qint32 {
    NoError = 0,
    DeviceNotAccessible = 3,
    InvalidLink = 4,
    ParameterError = 5,
    NotSupported = 8,
    OutOfResources = 9,
    LockedByAnother = 11,
    NoLockHeld = 12,
    IoTimeout = 15,
    Aborted = 23,
};

// Device_Flags and the reasons a read ends.
constexpr qint32 FlagWaitLock = 0x01;
constexpr qint32 FlagEnd = 0x08;
constexpr qint32 FlagTermCharSet = 0x80;
// The reasons are bits and can be combined: a read that stops at the termination character and
// also empties the answer reports 0x02 | 0x04 = 6.
constexpr qint32 ReasonRequestCount = 0x01;
constexpr qint32 ReasonTermChar = 0x02;
constexpr qint32 ReasonEnd = 0x04;

constexpr quint32 LastFragment = 0x80000000u;

// The results of a reply are encoded after its header, by the caller.
bool_t noResults(XDR *, ...)
{
    // Encodes nothing and reports success, so xdr_replymsg() leaves the stream right behind the
    // header, where reply() lets its body go on.
    return TRUE;
}

XDR *asXdr(void *x)
{
    return static_cast<XDR *>(x);
}

// Reads the fields of one call's arguments from its bytes, in order; ok() is false once one
// was missing or malformed.
class Args {
public:
    // The stream points into m_bytes, so the object keeps its own reference to the data for as
    // long as it decodes.
    explicit Args(const QByteArray &bytes)
        : m_bytes(bytes)
    {
        // Decoding only reads the bytes.
        xdrmem_create(&m_xdr, const_cast<char *>(m_bytes.constData()), u_int(m_bytes.size()), XDR_DECODE);
    }
    ~Args() { xdr_destroy(&m_xdr); }
    // A copied XDR would go on pointing at the buffer of the object it was copied from.
    Args(const Args &) = delete;
    Args &operator=(const Args &) = delete;

    // Once a field has failed, the later reads return 0 and leave the stream alone. A caller can
    // therefore read its whole argument list and test ok() once, before it uses a value.
    qint32 i32()
    {
        int32_t v = 0;
        m_ok = m_ok && xdr_int32_t(&m_xdr, &v);
        return v;
    }
    quint32 u32()
    {
        uint32_t v = 0;
        m_ok = m_ok && xdr_uint32_t(&m_xdr, &v);
        return v;
    }
    // opaque<> or string<>: the bytes without copying them twice.
    QByteArray bytes()
    {
        const quint32 size = u32();
        // XDR pads opaque data to a multiple of four: 5 bytes take 8. A size near the top of the
        // range wraps round, 0xFFFFFFFE giving 0, which the test padded < size catches. The last
        // test keeps the read within the bytes that are left.
        const quint32 padded = (size + 3u) & ~3u;
        if (!m_ok || padded < size || padded > quint32(m_bytes.size()) - xdr_getpos(&m_xdr)) {
            m_ok = false;
            return {};
        }
        const auto *p = reinterpret_cast<const char *>(xdr_inline(&m_xdr, int(padded)));
        // A null pointer is a failure just when bytes were due; zero length gives an empty array.
        if (!p && padded > 0) {
            m_ok = false;
            return {};
        }
        return QByteArray(p, size);
    }
    bool ok() const { return m_ok; }

private:
    QByteArray m_bytes;
    XDR m_xdr{};
    bool m_ok = true;
};

bool putI32(void *x, qint32 v)
{
    int32_t value = v;
    return xdr_int32_t(asXdr(x), &value);
}

bool putBytes(void *x, const QByteArray &bytes)
{
    // The length goes out unpadded, then xdr_opaque() fills the data up to a multiple of four: 5
    // bytes take 4 + 8 = 12.
    uint32_t size = uint32_t(bytes.size());
    return xdr_uint32_t(asXdr(x), &size) &&
           xdr_opaque(asXdr(x), const_cast<char *>(bytes.constData()), u_int(bytes.size()));
}

// Ends a reply encoded by xdr into out after its 4-byte record mark: the mark set to its length,
// the rest cut off. False when it was not encoded whole.
bool sealRecord(QByteArray &out, XDR &xdr, bool encoded)
{
    const u_int length = xdr_getpos(&xdr);
    xdr_destroy(&xdr);
    if (!encoded)
        return false;
    qToBigEndian<quint32>(LastFragment | length, out.data());
    out.truncate(4 + length);
    return true;
}

// Whether an rpcbind answers on this machine: its local socket, else its port on loopback.
// Asking libtirpc to register without one would wait for its time-outs.
bool rpcbindRuns()
{
    // Connecting tells a running rpcbind from a socket file that was left behind, which refuses
    // the connection.
    for (const char *path : {"/run/rpcbind.sock", "/var/run/rpcbind.sock"}) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, path, sizeof address.sun_path);
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        ::close(fd);
        if (connected)
            return true;
    }
    return false;
}

// Whether something accepts connections on this machine's loopback at port: the server that a
// registration names is still there.
bool listensOnLoopback(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

} // namespace

struct Vxi11Server::Connection {
    RemoteConnection *connection = nullptr;
    QString peer;
    bool abortChannel = false;
    QByteArray in;     // bytes read, not yet a whole fragment
    QByteArray record; // the fragments of the record so far
    QList<int> links;
    QTimer idle;
    // The call waiting, if any, and the link it was made on; forLock while it waits for another
    // link's lock, and then the I/O time-out it has from the lock on.
    QTimer timer;
    int waitingLink = 0;
    bool forLock = false;
    quint32 ioTimeoutMs = 0;
    // attempt returns true once it has dealt with the call, and false to be tried again; fail
    // answers the call with an error. The two are set and cleared together, and one pair is enough
    // because serve() starts no further call while one waits.
    std::function<bool()> attempt;
    std::function<void(qint32)> fail;
    bool waiting() const { return bool(attempt); }
};

Vxi11Server::Vxi11Server(RemoteServer &remote, SwitchUnit &unit, Registration registration, QObject *parent)
    : QObject(parent)
    , m_remote(remote)
    , m_unit(unit)
    , m_core(std::make_unique<RemoteListener>())
    , m_abort(std::make_unique<RemoteListener>())
    , m_refusedConnections(QStringLiteral("VXI-11"), QStringLiteral("connection"),
                           QStringLiteral("already %1 connections").arg(MaxConnections),
                           [&unit](const QString &line) { unit.appendLog(line); })
    , m_refusedLinks(QStringLiteral("VXI-11"), QStringLiteral("link"),
                     QStringLiteral("already %1 links").arg(MaxLinks),
                     [&unit](const QString &line) { unit.appendLog(line); })
    , m_registration(registration)
{
    m_core->accepted = [this](qintptr descriptor) { accept(descriptor, false); };
    m_abort->accepted = [this](qintptr descriptor) { accept(descriptor, true); };
    connect(&m_remote, &RemoteServer::listeningChanged, this, &Vxi11Server::follow);
    connect(&m_remote, &RemoteServer::lockReleased, this, &Vxi11Server::retryWaiting);
    follow();
}

Vxi11Server::~Vxi11Server()
{
    close();
}

bool Vxi11Server::isListening() const
{
    // The core listener can speak for both, since listen() closes the two together when either
    // fails.
    return m_core->isListening();
}

quint16 Vxi11Server::corePort() const
{
    return m_core->serverPort();
}

quint16 Vxi11Server::abortPort() const
{
    return m_abort->serverPort();
}

void Vxi11Server::follow()
{
    // Acts just when the two states differ, so a repeated signal neither listens twice nor closes
    // twice.
    if (m_remote.isListening() && !isListening())
        listen(m_remote.address());
    else if (!m_remote.isListening() && isListening())
        close();
}

void Vxi11Server::listen(const QHostAddress &address)
{
    // Port 0 lets the kernel choose. The abort listener is tried after the core one succeeded, so
    // a core that is listening in the error branch means that the abort listener failed and holds
    // the error text.
    if (!m_core->listen(address, 0) || !m_abort->listen(address, 0)) {
        m_unit.appendLog(QStringLiteral("VXI-11 cannot listen on %1: %2")
                             .arg(hostText(address),
                                  m_core->isListening() ? m_abort->errorString() : m_core->errorString()),
                         LogLevel::Error);
        m_core->close();
        m_abort->close();
        return;
    }
    m_unit.appendLog(QStringLiteral("VXI-11 listens on %1:%2 (abort channel %3)")
                         .arg(hostText(address))
                         .arg(corePort())
                         .arg(abortPort()));
    registerWithRpcbind();
}

void Vxi11Server::close()
{
    unregister();
    m_core->close();
    m_abort->close();
    const QList<Connection *> connections = m_connections;
    for (Connection *c : connections)
        dropConnection(c, QString());
    m_refusedConnections.flush();
    m_refusedLinks.flush();
}

void Vxi11Server::registerWithRpcbind()
{
    if (m_registration == Registration::None)
        return;
    if (!rpcbindRuns()) {
        if (!std::exchange(m_saidNoRpcbind, true))
            m_unit.appendLog(
                QStringLiteral("VXI-11: no rpcbind runs on this computer, so VISA clients cannot "
                               "find the unit (TCPIP::host::INSTR); the raw socket works as before"),
                LogLevel::Warning);
        return;
    }
    // VXI-11 allows one server of the program per host. A registration that names a port where a
    // server still answers is another running unit's (the service, say, beside a script's
    // --simulate run): it stays, and this server serves its raw socket and page only. One left by
    // a server that did not end cleanly names a port where nobody answers, and is replaced.
    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const quint16 registered = pmap_getport(&loopback, CoreProgram, Version, IPPROTO_TCP);
    if (registered != 0 && registered != corePort() && listensOnLoopback(registered)) {
        m_unit.appendLog(
            QStringLiteral("VXI-11: another server holds the registration with rpcbind (port %1); "
                           "this one is not registered nor announced as VXI-11, its raw socket "
                           "and page work as before")
                .arg(registered),
            LogLevel::Warning);
        return;
    }
    pmap_unset(CoreProgram, Version);
    if (pmap_set(CoreProgram, Version, IPPROTO_TCP, corePort())) {
        m_registered = true;
        m_unit.appendLog(QStringLiteral("VXI-11 registered with rpcbind"));
    } else {
        m_unit.appendLog(QStringLiteral("VXI-11: rpcbind refused the registration; VISA clients cannot find "
                                        "the unit"),
                         LogLevel::Warning);
    }
}

void Vxi11Server::unregister()
{
    // Removes the entry just when pmap_set() succeeded earlier; the exchange makes a second call
    // do nothing.
    if (!std::exchange(m_registered, false))
        return;
    pmap_unset(CoreProgram, Version);
}

void Vxi11Server::accept(qintptr descriptor, bool abortChannel)
{
    auto *connection = new RemoteConnection(int(descriptor), this);
    if (m_connections.size() >= MaxConnections) {
        m_refusedConnections.refused(
            connection->peer(), QStringLiteral("VXI-11: connection from %1 closed: already %2 connections")
                                    .arg(connection->peer())
                                    .arg(MaxConnections));
        connection->abort();
        connection->deleteLater();
        return;
    }
    auto *c = new Connection;
    c->connection = connection;
    c->peer = connection->peer();
    c->abortChannel = abortChannel;
    c->timer.setSingleShot(true);
    c->idle.setSingleShot(true);
    m_connections.append(c);
    connect(connection, &RemoteConnection::received, this,
            [this, c](const QByteArray &bytes) { received(c, bytes); });
    // A client that ends its sending gets the replies to the calls it sent, then the connection
    // closes. While one of its calls waits, TCP cannot tell that end from a client that died (a
    // lock holder killed in its device_read): its links end at once, their lock with them, and
    // the call is not answered.
    connect(connection, &RemoteConnection::inputEnded, this, [this, c] {
        if (c->waiting())
            dropConnection(c, QString());
        else
            c->connection->finish();
    });
    connect(connection, &RemoteConnection::gone, this, [this, c] { dropConnection(c, QString()); });
    connect(connection, &RemoteConnection::drained, this, [this, c] { serve(c); });
    connect(&c->timer, &QTimer::timeout, this, [this, c] {
        timedOut(c);
        serve(c);
    });
    connect(&c->idle, &QTimer::timeout, this, [this, c] { idleTimedOut(c); });
    if (m_remote.idleTimeout() > 0)
        c->idle.start(m_remote.idleTimeout() * 1000);
}

void Vxi11Server::received(Connection *c, const QByteArray &bytes)
{
    if (m_remote.idleTimeout() > 0)
        c->idle.start(m_remote.idleTimeout() * 1000);
    c->in += bytes;
    serve(c);
}

void Vxi11Server::serve(Connection *c)
{
    // Fragments: a 4-byte mark (the last-fragment bit and a 31-bit length), then that many bytes.
    while (isOpen(c) && !c->waiting() && c->connection->unsent() < MaxUnreadBytes && c->in.size() >= 4) {
        const quint32 mark = qFromBigEndian<quint32>(c->in.constData());
        const qsizetype length = qsizetype(mark & ~LastFragment);
        if (length > MaxRecordBytes - c->record.size()) {
            dropConnection(c, QStringLiteral("a record over %1 bytes").arg(MaxRecordBytes));
            return;
        }
        if (c->in.size() < 4 + length)
            break;
        c->record += QByteArrayView(c->in).sliced(4, length);
        c->in.remove(0, 4 + length);
        if (mark & LastFragment)
            handleCall(c, std::exchange(c->record, {}));
    }
    // While replies wait for the client to read them, the rest of what it sends waits in the
    // kernel: TCP slows a client that floods us instead of filling our memory. While a call
    // waits, what follows it is read up to about one record, so that the client's close or reset
    // is seen at once; past that it waits in the kernel too.
    if (isOpen(c))
        c->connection->setReading(c->connection->unsent() < MaxUnreadBytes &&
                                  (!c->waiting() || c->in.size() < MaxRecordBytes));
}

// As the raw socket's clients: a connection that has said nothing for the idle time-out, with no
// call waiting, is closed with its links.
void Vxi11Server::idleTimedOut(Connection *c)
{
    if (!isOpen(c) || m_remote.idleTimeout() <= 0)
        return;
    // A client with a call in progress is silent because it is waiting for us, so its idle time
    // starts over.
    if (c->waiting()) {
        c->idle.start(m_remote.idleTimeout() * 1000);
        return;
    }
    dropConnection(c, QStringLiteral("idle for %1 s").arg(m_remote.idleTimeout()));
}

void Vxi11Server::handleCall(Connection *c, QByteArray bytes)
{
    // A call of another RPC version (the third word; xdr_callmsg takes only 2): MSG_DENIED,
    // RPC_MISMATCH, and the connection goes on.
    if (bytes.size() >= 12 && qFromBigEndian<quint32>(bytes.constData() + 4) == CALL &&
        qFromBigEndian<quint32>(bytes.constData() + 8) != RPC_MSG_VERSION) {
        replyRpcMismatch(c, qFromBigEndian<quint32>(bytes.constData()));
        return;
    }
    XDR xdr{};
    xdrmem_create(&xdr, bytes.data(), u_int(bytes.size()), XDR_DECODE);
    rpc_msg msg{};
    char credentials[2 * MAX_AUTH_BYTES];
    msg.rm_call.cb_cred.oa_base = credentials;
    msg.rm_call.cb_verf.oa_base = credentials + MAX_AUTH_BYTES;
    const bool decoded = xdr_callmsg(&xdr, &msg) && msg.rm_direction == CALL && msg.rm_call.cb_rpcvers == 2;
    const u_int position = xdr_getpos(&xdr);
    xdr_destroy(&xdr);
    if (!decoded) {
        dropConnection(c, QStringLiteral("it sent no ONC RPC call"));
        return;
    }
    Call call;
    call.xid = quint32(msg.rm_xid);
    call.proc = quint32(msg.rm_call.cb_proc);
    call.args = bytes.mid(position);
    const quint32 program = c->abortChannel ? AbortProgram : CoreProgram;
    if (msg.rm_call.cb_prog != program) {
        reply(c, call.xid, nullptr, PROG_UNAVAIL);
        return;
    }
    if (msg.rm_call.cb_vers != Version) {
        reply(c, call.xid, nullptr, PROG_MISMATCH);
        return;
    }
    if (call.proc == NULLPROC) {
        reply(c, call.xid, [](void *) { return true; });
        return;
    }
    if (c->abortChannel)
        handleAbort(c, call);
    else
        handleCore(c, call);
}

void Vxi11Server::reply(Connection *c, quint32 xid, const std::function<bool(void *)> &body, int acceptStat,
                        qsizetype dataBytes)
{
    QByteArray out(128 + dataBytes, Qt::Uninitialized);
    XDR xdr{};
    xdrmem_create(&xdr, out.data() + 4, u_int(out.size() - 4), XDR_ENCODE);
    rpc_msg msg{};
    msg.rm_xid = xid;
    msg.rm_direction = REPLY;
    msg.rm_reply.rp_stat = MSG_ACCEPTED;
    msg.acpted_rply.ar_verf = _null_auth;
    msg.acpted_rply.ar_stat = accept_stat(acceptStat);
    // One union: the versions served, or the results.
    if (acceptStat == PROG_MISMATCH) {
        msg.acpted_rply.ar_vers.low = Version;
        msg.acpted_rply.ar_vers.high = Version;
    } else {
        msg.acpted_rply.ar_results.where = nullptr;
        msg.acpted_rply.ar_results.proc = noResults;
    }
    bool ok = xdr_replymsg(&xdr, &msg);
    if (ok && acceptStat == SUCCESS && body)
        ok = body(&xdr);
    if (!sealRecord(out, xdr, ok)) {
        dropConnection(c, QStringLiteral("a reply did not fit"));
        return;
    }
    c->connection->send(out);
}

void Vxi11Server::replyRpcMismatch(Connection *c, quint32 xid)
{
    QByteArray out(64, Qt::Uninitialized);
    XDR xdr{};
    xdrmem_create(&xdr, out.data() + 4, u_int(out.size() - 4), XDR_ENCODE);
    rpc_msg msg{};
    msg.rm_xid = xid;
    msg.rm_direction = REPLY;
    msg.rm_reply.rp_stat = MSG_DENIED;
    msg.rjcted_rply.rj_stat = RPC_MISMATCH;
    msg.rjcted_rply.rj_vers.low = RPC_MSG_VERSION;
    msg.rjcted_rply.rj_vers.high = RPC_MSG_VERSION;
    if (!sealRecord(out, xdr, xdr_replymsg(&xdr, &msg))) {
        dropConnection(c, QStringLiteral("a reply did not fit"));
        return;
    }
    c->connection->send(out);
}

void Vxi11Server::replyError(Connection *c, quint32 xid, qint32 error)
{
    reply(c, xid, [error](void *x) { return putI32(x, error); });
}

void Vxi11Server::dropConnection(Connection *c, const QString &reason)
{
    const qsizetype i = m_connections.indexOf(c);
    if (i < 0)
        return;
    m_connections.removeAt(i);
    if (!reason.isEmpty())
        m_unit.appendLog(QStringLiteral("VXI-11: connection from %1 closed: %2").arg(c->peer, reason));
    finishWaiting(c);
    c->idle.stop();
    const QList<int> links = c->links;
    for (const int id : links)
        destroyLink(id);
    c->connection->disconnect(this);
    c->connection->abort();
    c->connection->deleteLater();
    // Not at once: this may run in a signal of its own timer, and calls already posted for it
    // must find it gone, not another connection at its address.
    m_gone.emplace_back(c);
    if (m_gone.size() == 1)
        QMetaObject::invokeMethod(this, [this] { m_gone.clear(); }, Qt::QueuedConnection);
}

Vxi11Server::Link *Vxi11Server::linkOf(const Connection *c, qint32 id)
{
    const auto it = m_links.constFind(id);
    return it == m_links.cend() || (*it)->connection != c ? nullptr : it->get();
}

void Vxi11Server::destroyLink(int id)
{
    // Taking the link out first makes linkOf() fail for this id while closeLink() runs; the local
    // pointer keeps it alive until the end.
    const std::shared_ptr<Link> link = m_links.take(id);
    if (!link)
        return;
    link->connection->links.removeOne(id);
    m_remote.closeLink(id);
}

void Vxi11Server::answered(int id, const QByteArray &answers)
{
    const std::shared_ptr<Link> link = m_links.value(id);
    if (!link)
        return;
    if (link->answerBytes + answers.size() > MaxUnreadBytes) {
        m_remote.queueLinkError(id,
                                {ScpiError::QueueOverflow, QStringLiteral("over 1 MiB of answers not read")});
        return;
    }
    link->answers.append(answers);
    link->answerBytes += answers.size();
    // Not at once: this runs within the line's completion, where a write that waited for the
    // lock, tried now, would start its line inside the one completing.
    retryWaitingLater();
}

void Vxi11Server::wait(Connection *c, int link, quint32 lockTimeoutMs, quint32 ioTimeoutMs,
                       std::function<bool()> attempt, std::function<void(qint32)> fail)
{
    c->attempt = std::move(attempt);
    c->fail = std::move(fail);
    c->waitingLink = link;
    c->ioTimeoutMs = ioTimeoutMs;
    c->forLock = true;
    retry(c);
    if (c->waiting() && c->forLock)
        waitFor(c, lockTimeoutMs);
}

void Vxi11Server::retry(Connection *c)
{
    if (c->forLock) {
        if (m_remote.lockedByOther(c->waitingLink))
            return;
        c->forLock = false;
        c->timer.stop();
        const auto attempt = c->attempt; // answering may end the connection, and with it this
        if (attempt())
            finishWaiting(c);
        else
            waitFor(c, c->ioTimeoutMs);
        return;
    }
    const auto attempt = c->attempt;
    if (attempt())
        finishWaiting(c);
}

void Vxi11Server::waitFor(Connection *c, quint32 ms)
{
    if (ms == 0) {
        timedOut(c);
        return;
    }
    // QTimer takes an int of milliseconds; a longer wait is as good as for ever.
    c->timer.start(int(qMin<quint32>(ms, 24u * 3600u * 1000u)));
}

void Vxi11Server::timedOut(Connection *c)
{
    if (!c->waiting())
        return;
    const qint32 error = c->forLock || m_remote.lockedByOther(c->waitingLink) ? LockedByAnother : IoTimeout;
    const auto fail = c->fail;
    finishWaiting(c);
    fail(error);
}

void Vxi11Server::finishWaiting(Connection *c)
{
    c->timer.stop();
    c->waitingLink = 0;
    c->attempt = nullptr;
    c->fail = nullptr;
}

void Vxi11Server::retryWaiting()
{
    const QList<Connection *> connections = m_connections;
    for (Connection *c : connections) {
        if (!m_connections.contains(c) || !c->waiting())
            continue;
        retry(c);
        if (!c->waiting())
            QMetaObject::invokeMethod(this, [this, c] { serve(c); }, Qt::QueuedConnection);
    }
}

void Vxi11Server::retryWaitingLater()
{
    if (std::exchange(m_retryPosted, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_retryPosted = false;
            retryWaiting();
        },
        Qt::QueuedConnection);
}

void Vxi11Server::handleAbort(Connection *c, const Call &call)
{
    if (call.proc != DeviceAbort) {
        reply(c, call.xid, nullptr, PROC_UNAVAIL);
        return;
    }
    Args args(call.args);
    const qint32 id = args.i32();
    if (!args.ok()) {
        reply(c, call.xid, nullptr, GARBAGE_ARGS);
        return;
    }
    // Only a link of a connection from this host: the ids of other hosts' links name none.
    const std::shared_ptr<Link> link = m_links.value(id);
    if (!link || hostOf(link->connection->peer) != hostOf(c->peer)) {
        replyError(c, call.xid, InvalidLink);
        return;
    }
    // The link's waiting call ends with "abort"; a call of another link on its connection waits on.
    Connection *owner = link->connection;
    if (owner->waiting() && owner->waitingLink == id) {
        const auto fail = owner->fail;
        finishWaiting(owner);
        fail(Aborted);
        QMetaObject::invokeMethod(this, [this, owner] { serve(owner); }, Qt::QueuedConnection);
    }
    replyError(c, call.xid, NoError);
}

void Vxi11Server::handleCore(Connection *c, const Call &call)
{
    const quint32 xid = call.xid;
    Args args(call.args);
    const quint32 proc = call.proc;
    const auto garbage = [this, c, xid] { reply(c, xid, nullptr, GARBAGE_ARGS); };
    // An error in the shape of the call's own result.
    const auto answerError = [this, c, xid, proc](qint32 error) {
        if (proc == DeviceRead)
            reply(c, xid, [error](void *x) { return putI32(x, error) && putI32(x, 0) && putBytes(x, {}); });
        else if (proc == DeviceWrite || proc == DeviceReadStb)
            reply(c, xid, [error](void *x) { return putI32(x, error) && putI32(x, 0); });
        else
            replyError(c, xid, error);
    };
    // True when the arguments were whole and name a link; else the call is answered so.
    const auto linked = [this, c, &args, &garbage, &answerError](qint32 id) {
        if (!args.ok()) {
            garbage();
            return false;
        }
        if (!linkOf(c, id)) {
            answerError(InvalidLink);
            return false;
        }
        return true;
    };

    switch (proc) {
    case CreateLink: {
        args.i32(); // clientId
        const bool lockDevice = args.i32() != 0;
        const quint32 lockTimeout = args.u32();
        const QByteArray device = args.bytes();
        if (!args.ok()) {
            garbage();
            return;
        }
        const auto answer = [this, c, xid](qint32 error, qint32 id) {
            reply(c, xid, [this, error, id](void *x) {
                uint32_t port = abortPort();
                uint32_t maxRecv = MaxRecvSize;
                return putI32(x, error) && putI32(x, id) && xdr_uint32_t(asXdr(x), &port) &&
                       xdr_uint32_t(asXdr(x), &maxRecv);
            });
        };
        if (device.toLower() != "inst0") {
            answer(DeviceNotAccessible, 0);
            return;
        }
        if (m_links.size() >= MaxLinks) {
            m_refusedLinks.refused(
                c->peer,
                QStringLiteral("VXI-11: link from %1 refused: already %2 links").arg(c->peer).arg(MaxLinks));
            answer(OutOfResources, 0);
            return;
        }
        auto link = std::make_shared<Link>();
        link->connection = c;
        link->id = m_remote.openLink(c->peer, [this, id = std::weak_ptr<Link>(link)](const QByteArray &a) {
            if (const std::shared_ptr<Link> l = id.lock())
                answered(l->id, a);
        });
        m_links.insert(link->id, link);
        c->links.append(link->id);
        const int id = link->id;
        if (!lockDevice) {
            answer(NoError, id);
            return;
        }
        wait(
            c, id, lockTimeout, 0,
            [this, id, answer] { return m_remote.lock(id) && (answer(NoError, id), true); },
            [this, id, answer](qint32) {
                destroyLink(id);
                answer(LockedByAnother, 0);
            });
        return;
    }
    case DeviceWrite:
    case DeviceRead:
    case DeviceReadStb:
    case DeviceClear:
    case DeviceRemote:
    case DeviceLocal: {
        const qint32 id = args.i32();
        qint32 flags = 0;
        quint32 lockTimeout = 0;
        quint32 ioTimeout = 0;
        QByteArray data;
        quint32 requestSize = 0;
        char termChar = 0;
        if (proc == DeviceWrite) {
            ioTimeout = args.u32();
            lockTimeout = args.u32();
            flags = args.i32();
            data = args.bytes();
        } else if (proc == DeviceRead) {
            requestSize = args.u32();
            ioTimeout = args.u32();
            lockTimeout = args.u32();
            flags = args.i32();
            termChar = char(args.i32());
        } else {
            flags = args.i32();
            lockTimeout = args.u32();
            ioTimeout = args.u32();
        }
        if (!linked(id))
            return;
        // More than create_link told the client it may send: refused whole.
        if (data.size() > qsizetype(MaxRecvSize)) {
            answerError(ParameterError);
            return;
        }
        // Runs once no other link holds the lock; then true.
        const auto run = [this, c, xid, id, proc, data, requestSize, flags, termChar, answerError]() -> bool {
            Link *link = linkOf(c, id);
            if (!link) {
                answerError(InvalidLink);
                return true;
            }
            if (m_remote.lockedByOther(id))
                return false;
            switch (proc) {
            case DeviceWrite: {
                // A new message (not the rest of one whose last write came without END): what
                // the link's earlier messages answered and was not read, or is still to come, is
                // not for the reads after this one, as IEEE 488.2 drops it too. A read that ended
                // without its answer must not leave it to the next query.
                if (!std::exchange(link->messageGoesOn, !(flags & FlagEnd))) {
                    link->answers.clear();
                    link->answerBytes = 0;
                    m_remote.dropLinkAnswers(id);
                }
                QList<ScpiLineFramer::Line> lines = link->framer.feed(data);
                if ((flags & FlagEnd) && !data.endsWith('\n'))
                    lines += link->framer.feed("\n");
                m_remote.queueLinkLines(id, lines);
                const uint32_t size = uint32_t(data.size());
                reply(c, xid, [size](void *x) {
                    uint32_t s = size;
                    return putI32(x, NoError) && xdr_uint32_t(asXdr(x), &s);
                });
                return true;
            }
            case DeviceRead: {
                if (link->answers.isEmpty())
                    return false;
                QByteArray &first = link->answers.first();
                qsizetype n = qMin<qsizetype>(first.size(), qsizetype(qMax<quint32>(requestSize, 1u)));
                qint32 reason = 0;
                if (flags & FlagTermCharSet) {
                    const qsizetype at = first.indexOf(termChar);
                    if (at >= 0 && at < n) {
                        n = at + 1;
                        reason |= ReasonTermChar;
                    }
                }
                const QByteArray chunk = first.left(n);
                first.remove(0, n);
                link->answerBytes -= n;
                if (first.isEmpty()) {
                    link->answers.removeFirst();
                    reason |= ReasonEnd;
                } else if (!(reason & ReasonTermChar)) {
                    reason |= ReasonRequestCount;
                }
                reply(
                    c, xid,
                    [chunk, reason](void *x) {
                        return putI32(x, NoError) && putI32(x, reason) && putBytes(x, chunk);
                    },
                    SUCCESS, chunk.size());
                return true;
            }
            case DeviceReadStb: {
                // MAV while an answer waits here: a client may poll for it before it reads.
                const quint8 stb = m_remote.statusByte(id, !link->answers.isEmpty());
                reply(c, xid, [stb](void *x) {
                    u_char s = stb;
                    return putI32(x, NoError) && xdr_u_char(asXdr(x), &s);
                });
                return true;
            }
            case DeviceClear:
                m_remote.clearLink(id);
                link->answers.clear();
                link->answerBytes = 0;
                link->framer = ScpiLineFramer();
                link->messageGoesOn = false;
                replyError(c, xid, NoError);
                return true;
            case DeviceRemote:
            case DeviceLocal:
                m_remote.setRemoteState(proc == DeviceRemote ? SwitchUnit::RemoteState::Remote
                                                             : SwitchUnit::RemoteState::Local);
                replyError(c, xid, NoError);
                return true;
            default: return true;
            }
        };
        const bool lockedOut = m_remote.lockedByOther(id);
        if (lockedOut && !(flags & FlagWaitLock)) {
            answerError(LockedByAnother);
            return;
        }
        // Any call waits for another link's lock up to its lock time-out; a read then waits for
        // its answer up to its I/O time-out.
        wait(c, id, lockTimeout, ioTimeout, run, answerError);
        return;
    }
    case DeviceLock: {
        const qint32 id = args.i32();
        const qint32 flags = args.i32();
        const quint32 lockTimeout = args.u32();
        if (!linked(id))
            return;
        const auto take = [this, c, xid, id] {
            if (!linkOf(c, id)) {
                replyError(c, xid, InvalidLink);
                return true;
            }
            if (!m_remote.lock(id))
                return false;
            replyError(c, xid, NoError);
            return true;
        };
        if (!(flags & FlagWaitLock) && m_remote.lockedByOther(id)) {
            replyError(c, xid, LockedByAnother);
            return;
        }
        wait(c, id, lockTimeout, 0, take, [this, c, xid](qint32) { replyError(c, xid, LockedByAnother); });
        return;
    }
    case DeviceUnlock:
    case DestroyLink: {
        const qint32 id = args.i32();
        if (!linked(id))
            return;
        if (proc == DestroyLink) {
            destroyLink(id);
            replyError(c, xid, NoError);
            return;
        }
        replyError(c, xid, m_remote.unlock(id) ? NoError : NoLockHeld);
        return;
    }
    case DeviceDocmd:
        reply(c, xid, [](void *x) { return putI32(x, NotSupported) && putBytes(x, {}); });
        return;
    case DeviceTrigger:
    case DeviceEnableSrq:
    case CreateIntrChan:
    case DestroyIntrChan: replyError(c, xid, NotSupported); return;
    default: reply(c, xid, nullptr, PROC_UNAVAIL); return;
    }
}
