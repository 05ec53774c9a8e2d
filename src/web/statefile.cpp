#include "web/statefile.h"

#include "config/regularfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringView>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace StateFile {

namespace {

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

Contents refused(const QString &reason)
{
    return {Contents::Status::Refused, {}, reason};
}

// QSaveFile's temporary names: the file's name, a dot and six letters or digits
// ("web-password.AZyFBh"), left behind when a write was killed before its rename.
void removeLeftovers(const QString &path)
{
    const QFileInfo info(path);
    const QDir folder = info.absoluteDir();
    const QString prefix = info.fileName() + QLatin1Char('.');
    const QStringList names =
        folder.entryList({prefix + QStringLiteral("*")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QStringView rest = QStringView(name).sliced(prefix.size());
        if (rest.size() == 6 && std::all_of(rest.begin(), rest.end(), [](QChar c) {
                return c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                       (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
            }))
            QFile::remove(folder.filePath(name));
    }
}

} // namespace

Contents read(const QString &path, qint64 maxBytes)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat link{};
    if (::lstat(name.constData(), &link) != 0) {
        const int error = errno;
        return error == ENOENT ? Contents{} : refused(systemReason(error));
    }
    if (S_ISLNK(link.st_mode))
        return refused(QStringLiteral("a symbolic link"));
    const RegularFile::Contents file = RegularFile::read(path, maxBytes);
    switch (file.status) {
    case RegularFile::Status::Read: break;
    case RegularFile::Status::Missing: return {};
    case RegularFile::Status::TooLarge: return refused(QStringLiteral("larger than %1 bytes").arg(maxBytes));
    case RegularFile::Status::SymbolicLink: return refused(QStringLiteral("a symbolic link"));
    case RegularFile::Status::DanglingLink:
    case RegularFile::Status::NotRegular:
    case RegularFile::Status::Unreadable: return refused(file.reason);
    }
    if (file.mode & S_IWOTH)
        return refused(QStringLiteral("every user may write it"));
    return {Contents::Status::Read, file.bytes, {}};
}

bool write(const QString &path, const QByteArray &bytes, std::optional<QFileDevice::Permissions> permissions,
           std::optional<gid_t> group, QString &error)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        error = QStringLiteral("cannot make the folder %1").arg(folder);
        return false;
    }
    removeLeftovers(path);
    // QSaveFile writes a link's target; a FIFO or a device it would write in place.
    struct stat st{};
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISDIR(st.st_mode) && ::unlink(QFile::encodeName(path).constData()) != 0) {
        error = QStringLiteral("cannot replace %1: %2").arg(path, systemReason(errno));
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
        return false;
    }
    const auto fail = [&file, &error](const QString &why) {
        error = why;
        file.cancelWriting();
        return false;
    };
    // Before anything is written to it.
    if (permissions && !file.setPermissions(*permissions))
        return fail(file.errorString());
    if (group && ::fchown(file.handle(), uid_t(-1), *group) != 0)
        return fail(QStringLiteral("cannot give the file to its group: %1").arg(systemReason(errno)));
    // Past QSaveFile's buffer: its commit() does not see a failed flush of what it buffered (it
    // would rename a file cut short, or empty, over the previous one), nor say why.
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t written = ::write(file.handle(), bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return fail(systemReason(written < 0 ? errno : ENOSPC));
        done += written;
    }
    if (::fsync(file.handle()) != 0)
        return fail(systemReason(errno));
    if (!file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

} // namespace StateFile
