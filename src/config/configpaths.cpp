#include "config/configpaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>

namespace ConfigPaths {

namespace {

QString withoutTrailingSeparator(QString folder)
{
    // "/" stays "/": the root has no shorter name.
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

bool isWritableFolder(const QString &folder)
{
    const QFileInfo info(folder);
    return info.isDir() && info.isWritable();
}

qsizetype fileNameStart(const QString &path)
{
    return path.lastIndexOf(QLatin1Char('/')) + 1;
}

} // namespace

QString resolveSharedDocumentsFolder(const QString &envValue, const QString &machineFolder,
                                     const QString &userDocuments)
{
    if (!envValue.isEmpty())
        return withoutTrailingSeparator(envValue);
    if (!machineFolder.isEmpty()) {
        if (!QFileInfo::exists(machineFolder))
            QDir().mkpath(machineFolder);
        if (isWritableFolder(machineFolder))
            return withoutTrailingSeparator(machineFolder);
    }
    return withoutTrailingSeparator(userDocuments);
}

QString sharedDocumentsFolder()
{
    return resolveSharedDocumentsFolder(qEnvironmentVariable("TQM540_SHARED_DOCUMENTS"),
                                        QString::fromLatin1(MachineSharedDocuments),
                                        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

QString configFolder(const QString &sharedDocuments)
{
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
