#include "instance/cardlock.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <cstdio>

namespace {

constexpr int HandOverTimeoutMs = 3000;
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
    switch (acquire(fileToOpen)) {
    case Outcome::Acquired: return std::nullopt;
    case Outcome::HandedOver: return 0;
    case Outcome::Held: break;
    }
    const QByteArray line =
        QStringLiteral("The card is in use by another TQM540 program: %1\n").arg(m_holder).toLocal8Bit();
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);
    return 3;
}

CardLock::Outcome CardLock::acquire(const QString &fileToOpen)
{
    m_lock = std::make_unique<QLockFile>(lockFilePath());
    // Only a dead holder makes a lock stale, never its age: a bench runs for weeks.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        listen();
        return Outcome::Acquired;
    }
    if (handOver(fileToOpen))
        return Outcome::HandedOver;
    describeHolder();
    return Outcome::Held;
}

bool CardLock::handOver(const QString &fileToOpen)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(HandOverTimeoutMs))
        return false;
    const QString request =
        fileToOpen.isEmpty() ? QStringLiteral("RAISE\n") : QStringLiteral("OPEN ") + fileToOpen + u'\n';
    socket.write(request.toUtf8());
    if (!socket.waitForBytesWritten(HandOverTimeoutMs))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(HandOverTimeoutMs))
            return false;
    }
    return socket.readLine() == "OK\n";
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
                socket->write("OK\n");
                socket->flush();
                socket->disconnectFromServer();
                if (line == QLatin1String("RAISE"))
                    emit raiseRequested();
                else if (line.startsWith(QLatin1String("OPEN ")))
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
