/*
 * Chooses the documents folder that configurations live under, and builds, splits and shortens
 * path texts. The choice tries an environment value, then a machine-wide folder tested on the
 * disk, then the user's own folder. Chosen folders other than "/" carry no trailing separator
 * while configFolder() ends with one, so a file name can be appended directly.
 */
#include "config/configpaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ConfigPaths {

namespace {

QString withoutTrailingSeparator(QString folder)
{
    // "/" stays "/": the root has no shorter name.
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

// Checked for the effective user and groups, as the kernel checks a write; not access()'s real
// ones.
bool isWritableFolder(const QString &folder)
{
    return QFileInfo(folder).isDir() &&
           ::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK, AT_EACCESS) == 0;
}

qsizetype fileNameStart(const QString &path)
{
    // Without a '/' lastIndexOf() gives -1, so the name starts at 0; after a final '/' the name is
    // empty.
    return path.lastIndexOf(QLatin1Char('/')) + 1;
}

} // namespace

SharedDocuments resolveSharedDocuments(const QString &envValue, const QString &machineFolder,
                                       const QString &userDocuments)
{
    // Taken without looking at the disk: a missing or unwritable folder is returned as it is.
    if (!envValue.isEmpty())
        return {withoutTrailingSeparator(envValue), SharedDocumentsSource::Environment, {}};
    if (!machineFolder.isEmpty()) {
        const QString machine = withoutTrailingSeparator(machineFolder);
        // The result of mkpath() needs no check: if it fails, the folder test below fails too and
        // the user's folder is chosen.
        if (!QFileInfo::exists(machine))
            QDir().mkpath(machine);
        // The configuration folder, or the nearest parent of it that exists, up to the machine
        // folder: where the first save would write or create a folder.
        QString nearest = withoutTrailingSeparator(configFolder(machine));
        // Climbs from .../Orvane/TQM540 to .../Orvane and then to the machine folder; the length
        // check stops it there, so a writable parent further up is not considered.
        while (nearest.size() > machine.size() && !QFileInfo::exists(nearest))
            nearest = QFileInfo(nearest).path();
        if (isWritableFolder(nearest))
            return {machine, SharedDocumentsSource::Machine, {}};
    }
    SharedDocuments result{withoutTrailingSeparator(userDocuments), SharedDocumentsSource::UserDocuments, {}};
    if (!machineFolder.isEmpty()) {
        // Both paths go into one arg() call, so a "%2" inside the first path is not taken for a
        // placeholder.
        result.fallbackNotice =
            QStringLiteral("The shared configuration folder %1 cannot be written (is this user in the "
                           "group tqm540?): configurations are kept in %2, which only this user sees")
                .arg(configFolder(withoutTrailingSeparator(machineFolder)), configFolder(result.folder));
    }
    return result;
}

SharedDocuments sharedDocuments()
{
    return resolveSharedDocuments(qEnvironmentVariable("TQM540_SHARED_DOCUMENTS"),
                                  QString::fromLatin1(MachineSharedDocuments),
                                  QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

QString resolveSharedDocumentsFolder(const QString &envValue, const QString &machineFolder,
                                     const QString &userDocuments)
{
    return resolveSharedDocuments(envValue, machineFolder, userDocuments).folder;
}

QString sharedDocumentsFolder()
{
    return sharedDocuments().folder;
}

QString configFolder(const QString &sharedDocuments)
{
    // The root already is a separator: keeping it would give "//Orvane/TQM540/".
    return (sharedDocuments == QLatin1String("/") ? QString() : sharedDocuments) +
           QStringLiteral("/Orvane/TQM540/");
}

QString defaultConfigFile(const QString &sharedDocuments)
{
    return configFolder(sharedDocuments) + QLatin1String(DefaultFileName);
}

bool isTaken(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QString fileNameWithoutExtension(const QString &path)
{
    const QString name = path.sliced(fileNameStart(path));
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.first(dot);
}

QString changeExtension(const QString &path, const QString &extension)
{
    const qsizetype start = fileNameStart(path);
    // Searched in the whole path, so the dot may belong to a folder: in "/a.b/Bench" it is at 2
    // while the name starts at 5, and the extension is appended.
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < start)
        return path + QLatin1Char('.') + extension;
    return path.first(dot + 1) + extension;
}

QString shortForm(const QString &path)
{
    return fileNameWithoutExtension(path) + QStringLiteral(" (") + QLatin1String(Extension) +
           QLatin1Char(')');
}

} // namespace ConfigPaths
