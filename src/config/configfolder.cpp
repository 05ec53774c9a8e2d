#include "config/configfolder.h"

#include "config/configfileerror.h"
#include "config/configpaths.h"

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

// A descriptor of the folder, or -1 with errno set.
int openFolder(const QString &folder)
{
    return ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

} // namespace

ConfigFolder ConfigFolder::open(const QString &sharedDocuments, const QString &fileName)
{
    const QString folder = folderPath(sharedDocuments);
    // A folder that cannot be made shows up as the open's own error.
    QDir().mkpath(folder);
    const int fd = openFolder(folder);
    if (fd < 0) {
        throw ConfigFileError(ConfigFileError::Operation::Write, fileName,
                              QString::fromLocal8Bit(std::strerror(errno)));
    }
    return ConfigFolder(fd);
}

std::optional<ConfigFolder> ConfigFolder::holding(const QString &sharedDocuments, const QString &path)
{
    const QString folder = folderPath(sharedDocuments);
    const QString parent = QDir::cleanPath(QFileInfo(path).absolutePath());
    if (parent == QDir::cleanPath(folder))
        return open(sharedDocuments, path);

    struct stat other{};
    if (::stat(QFile::encodeName(parent).constData(), &other) != 0)
        return std::nullopt;
    const int fd = openFolder(folder);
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
