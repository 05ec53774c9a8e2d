#include "instance/cardlock.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int HandOverTimeoutMs = 3000;
constexpr int AnswerTimeoutMs = 15000;
constexpr qint64 MaxRequestBytes = 64 * 1024;

} // namespace

CardLock::CardLock(QObject *parent)
    : QObject(parent)
    , m_folder(lockFolder())
{
}

CardLock::~CardLock()
{
    if (m_server)
        m_server->close();
}

QString CardLock::lockFolder()
{
    const QString configured = qEnvironmentVariable("TQM540_LOCK_DIR");
    if (!configured.isEmpty())
        return configured;
    const QFileInfo runLock(QStringLiteral("/run/lock"));
    if (runLock.isDir() && runLock.isWritable())
        return runLock.filePath();
    return QDir::tempPath();
}

QString CardLock::lockFilePath() const
{
    return m_folder + QStringLiteral("/tqm540-card.lock");
}

QString CardLock::socketPath() const
{
    return m_folder + QStringLiteral("/tqm540-card.socket");
}

std::optional<int> CardLock::takeCard(bool simulated, const QString &fileToOpen)
{
    if (simulated)
        return std::nullopt;
    int code = 0;
    switch (acquire(fileToOpen)) {
    case Outcome::Acquired: return std::nullopt;
    case Outcome::HandedOver:
        // Said, so that a second start that ends at once does not pass for one that started.
        if (m_headless) {
            m_message =
                fileToOpen.isEmpty()
                    ? QStringLiteral("A TQM540 program already runs on this card (process %1); this server "
                                     "does not start")
                          .arg(m_holderPid)
                    : QStringLiteral("A TQM540 program already runs on this card (process %1); it opens %2; "
                                     "this server does not start")
                          .arg(m_holderPid)
                          .arg(fileToOpen);
            code = ExitHandedOver;
            break;
        }
        m_message =
            fileToOpen.isEmpty()
                ? QStringLiteral("A TQM540 program already runs on this card (process %1); it was asked "
                                 "to come to the front")
                      .arg(m_holderPid)
                : QStringLiteral("A TQM540 program already runs on this card (process %1); it opens %2")
                      .arg(m_holderPid)
                      .arg(fileToOpen);
        break;
    case Outcome::Refused:
        m_message = QStringLiteral("The TQM540 program that holds the card (process %1) did not open %2: %3")
                        .arg(m_holderPid)
                        .arg(fileToOpen, m_refusal);
        code = ExitRefused;
        break;
    case Outcome::Held:
        m_message = QStringLiteral("The card is in use by another TQM540 program: %1").arg(m_holder);
        code = ExitHeld;
        break;
    case Outcome::FolderUnusable:
        m_message = QStringLiteral("The card cannot be locked: the lock folder %1 cannot be used: %2. Set "
                                   "TQM540_LOCK_DIR to a folder this user may write.")
                        .arg(m_folder, m_refusal);
        code = ExitLockFolder;
        break;
    }
    const QByteArray line = (m_message + u'\n').toLocal8Bit();
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);
    return code;
}

CardLock::Outcome CardLock::acquire(const QString &fileToOpen)
{
    m_lock = std::make_unique<QLockFile>(lockFilePath());
    // Only a dead holder makes a lock stale, never its age: a bench runs for weeks.
    m_lock->setStaleLockTime(0);
    QDeadlineTimer race(StartRaceMs);
    for (;;) {
        if (m_lock->tryLock(0)) {
            listen();
            return Outcome::Acquired;
        }
        if (m_lock->error() != QLockFile::LockFailedError) {
            // Not held by anyone: the lock file itself cannot be made.
            m_refusal = folderProblem();
            return Outcome::FolderUnusable;
        }
        qint64 pid = 0;
        if (m_lock->getLockInfo(&pid, nullptr, nullptr))
            m_holderPid = pid;
        switch (handOver(fileToOpen)) {
        case Reply::Accepted: return Outcome::HandedOver;
        case Reply::Refused: return Outcome::Refused;
        case Reply::NoAnswer: break;
        case Reply::Unreachable:
            // The same user's program that took the lock an instant ago may not listen yet, or
            // one that is ending has stopped listening but still holds the lock: ask again.
            if (heldByThisUser() && !race.hasExpired()) {
                QThread::msleep(20);
                continue;
            }
            break;
        }
        break;
    }
    describeHolder();
    return Outcome::Held;
}

CardLock::Reply CardLock::handOver(const QString &fileToOpen)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(HandOverTimeoutMs))
        return Reply::Unreachable;
    const QString request =
        fileToOpen.isEmpty() ? QStringLiteral("RAISE\n") : QStringLiteral("OPEN ") + fileToOpen + u'\n';
    socket.write(request.toUtf8());
    if (!socket.waitForBytesWritten(HandOverTimeoutMs))
        return Reply::NoAnswer;
    // The holder answers from its event loop, which a window starting on a busy machine reaches
    // only after building its windows: the request is queued there, so it is not sent again.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(AnswerTimeoutMs))
            return Reply::NoAnswer;
    }
    const QString answer = QString::fromUtf8(socket.readLine(MaxRequestBytes)).chopped(1);
    if (answer == QLatin1String("OK"))
        return Reply::Accepted;
    if (answer.startsWith(QLatin1String("REFUSED "))) {
        m_refusal = answer.mid(8);
        return Reply::Refused;
    }
    return Reply::NoAnswer;
}

bool CardLock::heldByThisUser() const
{
    const QFileInfo info(lockFilePath());
    return info.exists() && info.ownerId() == ::geteuid();
}

// Why no lock file can be made in the folder: "No such file or directory", "Not a directory",
// "Permission denied", "Read-only file system".
QString CardLock::folderProblem() const
{
    const QByteArray folder = QFile::encodeName(m_folder);
    struct stat st{};
    int error = 0;
    if (::stat(folder.constData(), &st) != 0)
        error = errno;
    else if (!S_ISDIR(st.st_mode))
        error = ENOTDIR;
    else if (::faccessat(AT_FDCWD, folder.constData(), W_OK | X_OK, AT_EACCESS) != 0)
        error = errno;
    if (error != 0)
        return QString::fromLocal8Bit(std::strerror(error));
    return m_lock->error() == QLockFile::PermissionError ? QString::fromLocal8Bit(std::strerror(EACCES))
                                                         : QStringLiteral("the lock file cannot be made");
}

void CardLock::listen()
{
    m_server = new QLocalServer(this);
    // Only this user may hand files to this program.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock: a socket left at its place belongs to a program that died.
    QLocalServer::removeServer(socketPath());
    if (!m_server->listen(socketPath()))
        return; // the program runs on; a second start is then told who holds the card
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > MaxRequestBytes)
                        socket->abort();
                    return;
                }
                const QString line = QString::fromUtf8(socket->readLine(MaxRequestBytes)).chopped(1);
                const bool open = line.startsWith(QLatin1String("OPEN "));
                const QString refused = open && m_openFilter ? m_openFilter(line.mid(5)) : QString();
                // One line: a reason that held a line break would end the answer early.
                socket->write(refused.isEmpty() ? QByteArray("OK\n")
                                                : "REFUSED " + refused.simplified().toUtf8() + '\n');
                socket->flush();
                socket->disconnectFromServer();
                if (!refused.isEmpty())
                    return;
                if (line == QLatin1String("RAISE"))
                    emit raiseRequested();
                else if (open)
                    emit openRequested(line.mid(5));
            });
        }
    });
}

void CardLock::describeHolder()
{
    qint64 pid = 0;
    QString host;
    QString app;
    m_lock->getLockInfo(&pid, &host, &app);
    const QFileInfo info(lockFilePath());
    const QString user = info.owner().isEmpty() ? QString::number(info.ownerId()) : info.owner();
    m_holder = QStringLiteral("user %1 (process %2) since %3")
                   .arg(user)
                   .arg(pid)
                   .arg(info.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}
