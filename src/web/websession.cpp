#include "web/websession.h"

#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <array>

QByteArray WebSessions::randomToken()
{
    std::array<quint32, 4> bits{};
    QRandomGenerator::system()->fillRange(bits.data(), bits.size());
    return QByteArray(reinterpret_cast<const char *>(bits.data()), sizeof bits).toHex();
}

WebSessions::Session &WebSessions::open(const QString &peer, qint64 nowMs, int &droppedLink)
{
    droppedLink = 0;
    if (m_sessions.size() >= MaxSessions) {
        // All sessions get the same lifetime, so the smallest expiresMs is the earliest login.
        const auto oldest =
            std::min_element(m_sessions.cbegin(), m_sessions.cend(),
                             [](const Session &a, const Session &b) { return a.expiresMs < b.expiresMs; });
        droppedLink = m_sessions.take(oldest.key()).link;
    }
    Session session;
    session.id = randomToken();
    session.csrf = randomToken();
    session.peer = peer;
    session.number = ++m_lastNumber;
    session.expiresMs = nowMs + SessionSeconds * 1000;
    // The reference points into the hash: use it before another session is opened or removed.
    return m_sessions.insert(session.id, session).value();
}

WebSessions::Session *WebSessions::find(const QByteArray &id, qint64 nowMs, int *expiredLink)
{
    const auto it = m_sessions.find(id);
    if (it == m_sessions.end())
        return nullptr;
    if (nowMs >= it->expiresMs) {
        if (expiredLink)
            *expiredLink = it->link;
        m_sessions.remove(id);
        return nullptr;
    }
    return &it.value();
}

// An unknown id makes take() return a default Session, so the result is 0, as for a session
// without a link.
int WebSessions::close(const QByteArray &id)
{
    const Session session = m_sessions.take(id);
    return session.link;
}

QList<WebSessions::Session *> WebSessions::all()
{
    QList<Session *> list;
    for (Session &s : m_sessions)
        list.append(&s);
    return list;
}

QList<WebSessions::Session> WebSessions::followPassword(const QByteArray &stamp)
{
    if (stamp == m_passwordStamp)
        return {};
    m_passwordStamp = stamp;
    QList<Session> ended = m_sessions.values();
    m_sessions.clear();
    return ended;
}

// Doubles from FirstDelayMs and caps the result: 1 failure gives 500 ms, 3 give 2000, 6 give
// 16000, and 7 would give 32000 but return 30000. The loop stops at the cap, so a large count
// cannot overflow.
qint64 WebSessions::delayFor(int count)
{
    if (count <= 0)
        return 0;
    qint64 delay = FirstDelayMs;
    for (int i = 1; i < count && delay < MaxDelayMs; ++i)
        delay *= 2;
    return std::min(delay, MaxDelayMs);
}

qint64 WebSessions::loginDelayMs(const QString &peer, qint64 nowMs) const
{
    const Failures f = m_failures.value(peer);
    return nowMs - f.lastMs > ForgetMs ? 0 : delayFor(f.count);
}

qint64 WebSessions::failed(const QString &peer, qint64 nowMs)
{
    if (m_failures.size() >= MaxClients && !m_failures.contains(peer)) {
        // Those that would wait no more by now go first; if none, the oldest.
        QStringList over;
        for (auto it = m_failures.cbegin(); it != m_failures.cend(); ++it) {
            if (nowMs - it->lastMs > delayFor(it->count))
                over.append(it.key());
        }
        for (const QString &key : std::as_const(over))
            m_failures.remove(key);
        if (m_failures.size() >= MaxClients)
            m_failures.remove(
                std::min_element(m_failures.cbegin(), m_failures.cend(),
                                 [](const Failures &a, const Failures &b) { return a.lastMs < b.lastMs; })
                    .key());
    }
    Failures &f = m_failures[peer];
    // A lapsed count restarts before this failure is added, so the client is back at the first
    // delay.
    if (nowMs - f.lastMs > ForgetMs)
        f.count = 0;
    ++f.count;
    f.lastMs = nowMs;
    return delayFor(f.count);
}

bool WebSessions::takeCheckToken(qint64 nowMs, qint64 &waitMs)
{
    waitMs = 0;
    if (m_tokens >= FailureBurst) {
        m_refilledMs = nowMs; // a full bucket earns nothing more
    } else if (const qint64 earned = (nowMs - m_refilledMs) / FailureRefillMs; earned > 0) {
        m_tokens = int(std::min<qint64>(m_tokens + earned, FailureBurst));
        m_refilledMs += earned * FailureRefillMs;
    }
    if (m_tokens == 0) {
        waitMs = FailureRefillMs - (nowMs - m_refilledMs);
        return false;
    }
    --m_tokens;
    return true;
}
