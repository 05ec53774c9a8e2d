#include "remote/refusallog.h"

#include <utility>

RefusalLog::RefusalLog(QString service, QString what, QString reason, Write write, QObject *parent)
    : QObject(parent)
    , m_service(std::move(service))
    , m_what(std::move(what))
    , m_reason(std::move(reason))
    , m_write(std::move(write))
{
    m_interval.setInterval(IntervalS * 1000);
    connect(&m_interval, &QTimer::timeout, this, &RefusalLog::intervalEnded);
}

RefusalLog::~RefusalLog() = default;

void RefusalLog::refused(const QString &peer, const QString &line)
{
    const QString host = peer.left(peer.lastIndexOf(QLatin1Char(':')));
    if (!m_interval.isActive())
        m_interval.start();
    if (const auto known = m_counts.find(host); known != m_counts.end()) {
        ++*known;
        return;
    }
    if (m_counts.size() >= MaxHosts) {
        ++m_others;
        return;
    }
    m_counts.insert(host, 0);
    m_write(line);
}

void RefusalLog::flush()
{
    for (auto i = m_counts.cbegin(); i != m_counts.cend(); ++i)
        writeCount(i.value(), i.key());
    writeCount(m_others, QStringLiteral("other addresses"));
    m_counts.clear();
    m_others = 0;
    m_interval.stop();
}

// A host still refused keeps its place, so that a loop's refusals stay counted; a host refused
// no more in the interval leaves.
void RefusalLog::intervalEnded()
{
    m_counts.removeIf([](QHash<QString, qint64>::iterator i) { return i.value() == 0; });
    for (auto i = m_counts.begin(); i != m_counts.end(); ++i) {
        writeCount(i.value(), i.key());
        i.value() = 0;
    }
    writeCount(std::exchange(m_others, 0), QStringLiteral("other addresses"));
    if (m_counts.isEmpty())
        m_interval.stop();
}

void RefusalLog::writeCount(qint64 count, const QString &from)
{
    if (count == 0)
        return;
    m_write(QStringLiteral("%1 refused %2 more %3 from %4 in the last %5 s: %6")
                .arg(m_service)
                .arg(count)
                .arg(count == 1 ? m_what : m_what + QLatin1Char('s'), from)
                .arg(IntervalS)
                .arg(m_reason));
}
