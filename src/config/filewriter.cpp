#include "config/filewriter.h"

#include "config/configfileerror.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace FileWriter {

namespace {

[[noreturn]] void fail(const QString &fileName, const QString &reason)
{
    throw ConfigFileError(ConfigFileError::Operation::Write, fileName, reason);
}

[[noreturn]] void failWithErrno(const QString &fileName, int error)
{
    fail(fileName, QString::fromLocal8Bit(std::strerror(error)));
}

std::optional<struct stat> statOf(const QString &path)
{
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return st;
}

// Write permission as the kernel will check it: for the effective user and groups, not the real
// ones that access() uses.
bool mayWrite(const QString &path)
{
    return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), W_OK, AT_EACCESS) == 0;
}

// Writes all of bytes at fd's offset: 0, or the errno of the write that failed (ENOSPC for one
// that took nothing).
int writeAll(int fd, const QByteArray &bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : ENOSPC;
        done += written;
    }
    return 0;
}

// Writes bytes over the file open as fd, and closes it.
void overwrite(int fd, const QString &fileName, const QByteArray &bytes)
{
    auto failAndClose = [&](int error) {
        ::close(fd);
        failWithErrno(fileName, error);
    };
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        failAndClose(errno);

    // Over the old bytes from the start, then cut to the new length: a file that cannot grow
    // (a full disk) fails before anything past its old end, and nothing of the old content is
    // dropped before the new content is written.
    if (const int error = writeAll(fd, bytes))
        failAndClose(error);
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        failAndClose(errno);
    if (S_ISREG(st.st_mode)) {
        if (::ftruncate(fd, off_t(bytes.size())) != 0)
            failAndClose(errno);
        if (::fsync(fd) != 0)
            failAndClose(errno);
    }
    if (::close(fd) != 0)
        failWithErrno(fileName, errno);
}

void writeInPlace(const QString &fileName, const QString &target, const QByteArray &bytes)
{
    // O_NONBLOCK only for the open: a FIFO without a reader then fails at once (ENXIO) rather
    // than hanging the program.
    const int fd = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        failWithErrno(fileName, errno);
    overwrite(fd, fileName, bytes);
}

// The replaced file's owner, group and mode onto the new one, each as far as the process may set
// it: a refusal leaves the file the saver's, as any file the saver creates, and is no error.
void keepAttributes(int fd, const struct stat &old)
{
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
        [[maybe_unused]] const int groupOnly = ::fchown(fd, uid_t(-1), old.st_gid);
    }
    // After fchown, which clears the set-user-ID and set-group-ID bits.
    (void)::fchmod(fd, old.st_mode & 07777);
}

// The replaced file's attributes onto its new one; a new file in a set-group-ID folder is made
// group-writable. A new file gets 0666 less the umask, 0644 with the usual umask 022: the group
// could read it but not replace it.
void giveAttributes(int fd, const struct stat *old, bool groupSharedFolder)
{
    if (old) {
        keepAttributes(fd, *old);
    } else if (groupSharedFolder) {
        struct stat st{};
        if (::fstat(fd, &st) == 0)
            (void)::fchmod(fd, (st.st_mode & 07777) | S_IRGRP | S_IWGRP);
    }
}

void replaceAtomically(const QString &fileName, const QByteArray &bytes,
                       const std::optional<struct stat> &old, bool groupSharedFolder)
{
    // Unbuffered, and every write checked here: with Qt 6.4 a write that the kernel takes only in
    // part (a full disk, the file size limit) returns a short count without an error, and a
    // failed flush of QFileDevice's buffer inside commit() still lets commit() return true,
    // renaming a cut-off file over the old one. The second write after a short one reports the
    // real reason ("No space left on device").
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        fail(fileName, file.errorString());
    for (qsizetype done = 0; done < bytes.size();) {
        const qint64 written = file.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0) {
            const QString reason = file.errorString();
            file.cancelWriting();
            fail(fileName, reason);
        }
        done += written;
    }

    const int fd = file.handle();
    giveAttributes(fd, old ? &*old : nullptr, groupSharedFolder);
    if (!file.commit())
        fail(fileName, file.errorString());
}

[[noreturn]] void failAsLink(const QString &fileName)
{
    throw ConfigFileError(ConfigFileError::Operation::Write, fileName,
                          QCoreApplication::translate("FileWriter", "A symbolic link: a save into the shared "
                                                                    "configuration folder never follows one"),
                          ConfigFileError::Cause::SymbolicLink);
}

// ".a8Xk2q": a temporary name is the file's and 7 bytes more, as QSaveFile makes it (the name
// limits of the SCPI commands count on that).
QByteArray temporarySuffix()
{
    static constexpr char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray suffix(".");
    for (int i = 0; i < 6; ++i)
        suffix += Letters[QRandomGenerator::global()->bounded(int(sizeof(Letters) - 1))];
    return suffix;
}

void replaceInFolder(int folder, const QByteArray &entry, const QString &fileName, const QByteArray &bytes,
                     const struct stat *old, bool groupSharedFolder)
{
    // O_EXCL: whatever stands at a temporary name already, a link of someone else's included, is
    // never opened; another name is tried.
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 1; fd < 0; ++attempt) {
        temporary = entry + temporarySuffix();
        fd = ::openat(folder, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0666);
        if (fd < 0 && (errno != EEXIST || attempt == 100))
            failWithErrno(fileName, errno);
    }
    const auto discard = [&](int error) {
        if (fd >= 0)
            ::close(fd);
        ::unlinkat(folder, temporary.constData(), 0);
        failWithErrno(fileName, error);
    };

    if (const int error = writeAll(fd, bytes))
        discard(error);
    giveAttributes(fd, old, groupSharedFolder);
    if (::fsync(fd) != 0)
        discard(errno);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        discard(errno);

    // A link put at the name since the first look is refused as one found then. One put there
    // in the instant between this look and the rename is replaced: renameat() replaces the name,
    // whatever stands there, and writes nothing through it.
    struct stat now{};
    if (::fstatat(folder, entry.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(now.st_mode)) {
        ::unlinkat(folder, temporary.constData(), 0);
        failAsLink(fileName);
    }
    if (::renameat(folder, temporary.constData(), folder, entry.constData()) != 0)
        discard(errno);
}

} // namespace

void write(const QString &fileName, const QByteArray &bytes)
{
    // QSaveFile follows a symbolic link and replaces its target; the decisions below look at
    // that same target.
    const QFileInfo info(fileName);
    const QString target = info.exists() ? info.canonicalFilePath() : fileName;
    const QString folder = QFileInfo(target).absolutePath();
    const std::optional<struct stat> old = statOf(target);

    if (old && (!S_ISREG(old->st_mode) || old->st_nlink > 1 || !mayWrite(folder))) {
        writeInPlace(fileName, target, bytes);
        return;
    }
    const std::optional<struct stat> folderStat = statOf(folder);
    replaceAtomically(fileName, bytes, old, folderStat && (folderStat->st_mode & S_ISGID));
}

void writeInFolder(int folder, const QString &name, const QString &fileName, const QByteArray &bytes)
{
    const QByteArray entry = QFile::encodeName(name);
    struct stat old{};
    const bool exists = ::fstatat(folder, entry.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        failWithErrno(fileName, errno);
    if (exists && S_ISLNK(old.st_mode))
        failAsLink(fileName);

    // A file with more than one hard link is never written in place here: any member of the
    // group can link a file of the saver's, or another user's, into the folder, and a write in
    // place would change that file under its other name. It is replaced by a new file like any
    // other; the other names keep what they held. Only a file of one link, in a folder the
    // process cannot write (no temporary file can be made there), is written in place.
    if (exists && S_ISREG(old.st_mode) && old.st_nlink == 1 &&
        ::faccessat(folder, ".", W_OK, AT_EACCESS) != 0) {
        // O_NOFOLLOW: a link swapped in since the look above is refused, not written through;
        // and the opened file itself must still be a regular file of one link.
        const int fd = ::openat(folder, entry.constData(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
        if (fd < 0 && errno == ELOOP)
            failAsLink(fileName);
        if (fd < 0)
            failWithErrno(fileName, errno);
        struct stat opened{};
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_nlink == 1) {
            overwrite(fd, fileName, bytes);
            return;
        }
        // Swapped since: it can only be replaced, which fails below for the folder's reason.
        ::close(fd);
    }
    struct stat folderStat{};
    replaceInFolder(folder, entry, fileName, bytes, exists ? &old : nullptr,
                    ::fstat(folder, &folderStat) == 0 && (folderStat.st_mode & S_ISGID));
}

} // namespace FileWriter
