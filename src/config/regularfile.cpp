#include "config/regularfile.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RegularFile {

namespace {

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

Contents refused(Status status, const QString &reason)
{
    Contents c;
    c.status = status;
    c.reason = reason;
    return c;
}

// The checks are made on the opened file itself, so nothing can be swapped in between.
// O_NONBLOCK only for the open: a FIFO without a writer then opens at once and is refused,
// where a plain open would wait for a writer for ever.
constexpr int OpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

Contents readOpened(int fd, qint64 maxBytes)
{
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refused(Status::Unreadable, file.errorString());
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return refused(Status::Unreadable, systemReason(errno));
    if (S_ISDIR(st.st_mode))
        return refused(Status::NotRegular, QCoreApplication::translate("RegularFile", "Is a directory"));
    if (!S_ISREG(st.st_mode))
        return refused(Status::NotRegular, QCoreApplication::translate("RegularFile", "Not a regular file"));
    Contents c;
    c.size = qint64(st.st_size);
    c.mode = unsigned(st.st_mode);
    if (c.size > maxBytes) {
        c.status = Status::TooLarge;
        return c;
    }
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // One byte past the limit is asked for: a file that grew since the look above is still
    // refused without reading all of it.
    c.bytes = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return refused(Status::Unreadable, file.errorString());
    if (c.bytes.size() > maxBytes) {
        c.size = qMax(c.size, qint64(c.bytes.size()));
        c.bytes.clear();
        c.status = Status::TooLarge;
        return c;
    }
    c.status = Status::Read;
    return c;
}

} // namespace

Contents read(const QString &path, qint64 maxBytes)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), OpenFlags);
    if (fd < 0) {
        const int error = errno;
        struct stat link{};
        if (error == ENOENT || error == ELOOP) {
            if (::lstat(name.constData(), &link) == 0 && S_ISLNK(link.st_mode))
                return refused(Status::DanglingLink, systemReason(error));
            if (error == ENOENT)
                return refused(Status::Missing, systemReason(error));
        }
        return refused(Status::Unreadable, systemReason(error));
    }
    return readOpened(fd, maxBytes);
}

Contents readAt(int folderFd, const QString &name, qint64 maxBytes)
{
    const QByteArray encoded = QFile::encodeName(name);
    const int fd = ::openat(folderFd, encoded.constData(), OpenFlags | O_NOFOLLOW);
    if (fd < 0) {
        const int error = errno;
        struct stat link{};
        if (error == ELOOP && ::fstatat(folderFd, encoded.constData(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(link.st_mode))
            return refused(Status::SymbolicLink, systemReason(error));
        return refused(error == ENOENT ? Status::Missing : Status::Unreadable, systemReason(error));
    }
    return readOpened(fd, maxBytes);
}

} // namespace RegularFile
