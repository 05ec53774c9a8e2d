#include "server/serverlog.h"

#include "base/lineoutput.h"

#include <QList>

#include <ctime>
#include <sys/stat.h>

ServerLog::ServerLog(LineOutput &output, bool journal, bool cardCalls)
    : m_output(output)
    , m_journal(journal)
    , m_cardCalls(cardCalls)
{
}

bool ServerLog::isJournal(int fd)
{
    // As sd_journal_stream_fd(3) says: compare, do not merely test that it is set, since a
    // child of the service inherits the variable with an output of its own.
    const QList<QByteArray> parts = qgetenv("JOURNAL_STREAM").split(':');
    if (parts.size() != 2)
        return false;
    bool devOk = false;
    bool inodeOk = false;
    const qulonglong device = parts[0].toULongLong(&devOk);
    const qulonglong inode = parts[1].toULongLong(&inodeOk);
    struct stat st = {};
    if (!devOk || !inodeOk || ::fstat(fd, &st) != 0)
        return false;
    return qulonglong(st.st_dev) == device && qulonglong(st.st_ino) == inode;
}

QByteArray ServerLog::prefix(LogLevel level)
{
    if (m_journal) {
        switch (level) {
        case LogLevel::Error: return QByteArrayLiteral("<3>");
        case LogLevel::Warning:
        case LogLevel::FailedCardCall: return QByteArrayLiteral("<4>");
        case LogLevel::Info: return QByteArrayLiteral("<6>");
        case LogLevel::CardCall: return QByteArrayLiteral("<7>");
        }
    }
    // Made once a second: with card calls on, a query writes twenty lines.
    const std::time_t now = std::time(nullptr);
    if (now != m_stampSecond) {
        m_stampSecond = now;
        std::tm local = {};
        char text[32] = {};
        if (localtime_r(&now, &local) && std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S ", &local) > 0)
            m_stamp = text;
        else
            m_stamp.clear();
    }
    return m_stamp;
}

bool ServerLog::write(const QString &line, LogLevel level)
{
    if (isCardCall(level) && !m_cardCalls)
        return true;
    QByteArray bytes = prefix(level);
    bytes += line.toUtf8();
    // One log line is one line of output: a file system's reason may hold a line break.
    bytes.replace('\n', ' ');
    bytes += '\n';
    return m_output.write(bytes);
}
