#include "remote/remoteconnection.h"

#include <QHostAddress>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

QString hostText(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : QLatin1Char('[') + address.toString() + QLatin1Char(']');
}

QString hostOf(const QString &peer)
{
    return peer.left(peer.lastIndexOf(QLatin1Char(':')));
}

namespace {

QString peerOf(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return QStringLiteral("?");
    const QHostAddress host(reinterpret_cast<const sockaddr *>(&address));
    quint16 port = 0;
    if (address.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
    else if (address.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port);
    return hostText(host) + QLatin1Char(':') + QString::number(port);
}

// What one turn of the event loop reads at most from one client, so that a client that sends
// without pause cannot hold the loop.
constexpr qsizetype ReadChunk = 64 * 1024;
constexpr int ReadsPerTurn = 4;

} // namespace

RemoteConnection::RemoteConnection(int descriptor, QObject *parent)
    : QObject(parent)
    , m_fd(descriptor)
    , m_peer(peerOf(descriptor))
{
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    m_readNotifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_readNotifier.get(), &QSocketNotifier::activated, this, &RemoteConnection::readReady);
    m_writeNotifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Write);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this, &RemoteConnection::writeReady);
    m_linger.setSingleShot(true);
    m_linger.setInterval(LingerMs);
    connect(&m_linger, &QTimer::timeout, this, &RemoteConnection::close);
}

RemoteConnection::~RemoteConnection()
{
    m_readNotifier.reset();
    m_writeNotifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

void RemoteConnection::readReady()
{
    QByteArray chunk(ReadChunk, Qt::Uninitialized);
    for (int i = 0; i < ReadsPerTurn && m_fd >= 0 && !m_paused; ++i) {
        const ssize_t got = ::recv(m_fd, chunk.data(), size_t(chunk.size()), 0);
        if (got > 0) {
            if (!m_finishing) // a finishing connection only drains what still comes
                emit received(chunk.first(got));
            if (got < chunk.size())
                return; // nothing more was there: no recv() only to hear so (the notifier tells)
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (got < 0) {
            close(); // reset
            return;
        }
        // The client's end of sending. It may still read: the connection stays for its answers.
        m_readNotifier->setEnabled(false);
        m_inputEnded = true;
        if (m_finishing) {
            if (m_writeShut)
                close();
            return;
        }
        emit inputEnded();
        return;
    }
}

void RemoteConnection::send(const QByteArray &bytes)
{
    if (m_fd < 0 || m_writeShut)
        return;
    m_out += bytes;
    flush();
}

void RemoteConnection::setReading(bool on)
{
    if (m_paused != on)
        return;
    m_paused = !on;
    if (m_fd >= 0 && !m_inputEnded)
        m_readNotifier->setEnabled(on);
}

void RemoteConnection::writeReady()
{
    flush();
    if (m_fd >= 0 && unsent() == 0)
        emit drained();
}

void RemoteConnection::flush()
{
    while (m_fd >= 0 && m_sent < m_out.size()) {
        const ssize_t n =
            ::send(m_fd, m_out.constData() + m_sent, size_t(m_out.size() - m_sent), MSG_NOSIGNAL);
        if (n > 0) {
            m_sent += n;
            if (m_finishing && m_linger.isActive())
                m_linger.start(); // a client still reading its last answers is not cut off
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // What went out is dropped, so that a client that always leaves some answers unread
            // keeps only those in memory, not every answer it was ever sent.
            m_out.remove(0, m_sent);
            m_sent = 0;
            m_writeNotifier->setEnabled(true);
            return;
        }
        close(); // the client is gone (EPIPE, ECONNRESET)
        return;
    }
    if (m_fd < 0)
        return;
    m_writeNotifier->setEnabled(false);
    m_out.clear();
    m_sent = 0;
    if (m_finishing && !m_writeShut) {
        ::shutdown(m_fd, SHUT_WR);
        m_writeShut = true;
        if (m_inputEnded)
            close();
        else
            m_linger.start();
    }
}

void RemoteConnection::finish()
{
    if (m_fd < 0 || m_finishing)
        return;
    m_finishing = true;
    flush();
    // Also when the client never reads what is queued: the linger bounds the wait.
    if (m_fd >= 0 && !m_linger.isActive())
        m_linger.start();
}

void RemoteConnection::abort()
{
    close();
}

void RemoteConnection::close()
{
    if (m_fd < 0)
        return;
    m_linger.stop();
    // Disabled, not deleted: this may run inside one of their own signals.
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    ::close(m_fd);
    m_fd = -1;
    m_out.clear();
    m_sent = 0;
    emit gone();
}
