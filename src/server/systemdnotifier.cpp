/*
 * Sends service state to systemd as datagrams on an unconnected Unix socket. The constructor
 * builds the address and opens the socket once; if either step fails, m_fd stays -1 and later
 * sends are skipped. Both the watchdog timer and setStatus go out through notify, which addresses
 * each datagram from the stored m_address.
 */
#include "server/systemdnotifier.h"

#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

SystemdNotifier::SystemdNotifier(QObject *parent)
    : QObject(parent)
{
    const QByteArray path = qgetenv("NOTIFY_SOCKET");
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // "/run/systemd/notify" or "@name": '@' stands for the leading NUL of an abstract name, and
    // an abstract name's length is its own, with no NUL at the end.
    if (path.size() < 2 || (path[0] != '/' && path[0] != '@') ||
        size_t(path.size()) >= sizeof(address.sun_path))
        return;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (path[0] == '@')
        address.sun_path[0] = '\0';
    // A path counts its closing NUL: the 19 characters of "/run/systemd/notify" add 20 to the
    // offset, while "@name" adds just 5.
    const size_t length = offsetof(sockaddr_un, sun_path) + size_t(path.size()) + (path[0] == '@' ? 0 : 1);
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return;
    m_address = QByteArray(reinterpret_cast<const char *>(&address), qsizetype(length));

    bool ok = false;
    const qulonglong usec = qEnvironmentVariable("WATCHDOG_USEC").toULongLong(&ok);
    const QByteArray pid = qgetenv("WATCHDOG_PID");
    if (ok && usec > 0 && (pid.isEmpty() || pid.toLongLong() == ::getpid())) {
        // Converts microseconds to milliseconds and halves them in one division: 30000000 gives
        // 15000. Values under 2000 would give 0, a timer firing on every pass of the event loop,
        // hence the lower bound of 1.
        m_watchdog.setInterval(int(qBound<qulonglong>(1, usec / 2000, 24 * 3600 * 1000)));
        connect(&m_watchdog, &QTimer::timeout, this, [this] { notify(QByteArrayLiteral("WATCHDOG=1")); });
        m_watchdog.start();
    }
}

SystemdNotifier::~SystemdNotifier()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool SystemdNotifier::notify(const QByteArray &state)
{
    if (m_fd < 0)
        return false;
    const ssize_t sent =
        ::sendto(m_fd, state.constData(), size_t(state.size()), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr *>(m_address.constData()), socklen_t(m_address.size()));
    return sent == ssize_t(state.size());
}

void SystemdNotifier::setStatus(const QString &text)
{
    if (m_fd < 0 || text == m_status)
        return;
    m_status = text;
    // A line break would start another NAME=value assignment in the same datagram.
    QString oneLine = text;
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    notify("STATUS=" + oneLine.toUtf8());
}
