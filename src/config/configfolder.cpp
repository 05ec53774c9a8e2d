#include "config/configfolder.h"

#include "config/configfileerror.h"
#include "config/configpaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// "/srv/sd" -> "/srv/sd/Orvane/TQM540"
QString folderPath(const QString &sharedDocuments)
{
    QString folder = ConfigPaths::configFolder(sharedDocuments);
    folder.chop(1);
    return folder;
}

// A descriptor of the configuration folder of sharedDocuments, or -1 and the reason. The shared
// documents folder is opened as it is named, a link included: the machine's set-up (or the user,
// with $TQM540_SHARED_DOCUMENTS) chooses it. Orvane and TQM540 are each opened relative to the
// folder above and must be folders of their own: anyone who may write a folder above could have
// made either a link to a folder of theirs, or of the saver's, and the bench's saves would go
// there. create makes what is missing, the shared documents folder included (mode 0777 less the
// umask, as mkdir does; a set-group-ID folder passes its group and the bit on).
int openConfigFolder(const QString &sharedDocuments, bool create, QString &reason)
{
    const QString top = sharedDocuments.isEmpty() ? QStringLiteral("/") : sharedDocuments;
    const auto failed = [&reason](int error) {
        reason = QString::fromLocal8Bit(std::strerror(error));
        return -1;
    };
    if (create)
        QDir().mkpath(top); // a folder that cannot be made shows up as the open's error
    int fd = ::open(QFile::encodeName(top).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return failed(errno);
    QString reached = sharedDocuments;
    for (const char *name : {"Orvane", "TQM540"}) {
        reached += QLatin1Char('/') + QLatin1String(name);
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = ::openat(fd, name, flags);
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(fd, name, 0777) == 0 || errno == EEXIST)
                next = ::openat(fd, name, flags);
        }
        if (next < 0) {
            const int error = errno;
            struct stat st{};
            const bool link = ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            ::close(fd);
            if (!link)
                return failed(error);
            reason = QCoreApplication::translate("ConfigFolder", "%1 is a symbolic link; the configuration "
                                                                 "folder must be a folder in %2 itself")
                         .arg(reached, top);
            return -1;
        }
        ::close(fd);
        fd = next;
    }
    return fd;
}

} // namespace

ConfigFolder ConfigFolder::open(const QString &sharedDocuments, const QString &fileName)
{
    QString reason;
    const int fd = openConfigFolder(sharedDocuments, true, reason);
    if (fd < 0)
        throw ConfigFileError(ConfigFileError::Operation::Write, fileName, reason);
    return ConfigFolder(fd);
}

std::optional<ConfigFolder> ConfigFolder::holding(const QString &sharedDocuments, const QString &path)
{
    const QString parent = QDir::cleanPath(QFileInfo(path).absolutePath());
    if (parent == QDir::cleanPath(folderPath(sharedDocuments)))
        return open(sharedDocuments, path);

    struct stat other{};
    if (::stat(QFile::encodeName(parent).constData(), &other) != 0)
        return std::nullopt;
    QString reason;
    const int fd = openConfigFolder(sharedDocuments, false, reason);
    if (fd < 0)
        return std::nullopt;
    ConfigFolder opened(fd);
    struct stat own{};
    if (::fstat(fd, &own) != 0 || own.st_dev != other.st_dev || own.st_ino != other.st_ino)
        return std::nullopt;
    return opened;
}

ConfigFolder::ConfigFolder(ConfigFolder &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

ConfigFolder &ConfigFolder::operator=(ConfigFolder &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

ConfigFolder::~ConfigFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
