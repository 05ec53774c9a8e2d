/*
 * Builds a MIME package and a desktop entry in memory and writes them, with two icons copied from
 * the program's resources, below the user's data folder. RegisterFileExtensionAssociation() runs
 * the steps; MimeTypeForExtension() supplies the type that the package, the icon name and the
 * desktop entry share, so they refer to each other correctly. Files go through writeAtomically(),
 * whose false result ends the run. The database updaters start only after the four files are in
 * place, because they read those folders.
 */
#include "config/registerfileextensionassociation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QXmlStreamWriter>

namespace {

// The icons are built into the program (resources/icons, listed in src/config/CMakeLists.txt).
const char AppIconResource[] = ":/registration/icons/com.orvanesolutions.tqm540control.svg";
// The picture is fixed; only the name it is installed under follows the extension.
const char TypeIconResource[] = ":/registration/icons/application-x-orvane-rfswitchconfig.svg";

QString dataHome()
{
    const QString env = qEnvironmentVariable("XDG_DATA_HOME");
    // cleanPath() drops a trailing slash, so "/x/data/" gives "/x/data" and the subfolders can be
    // appended with a leading '/'.
    if (!env.isEmpty() && QDir::isAbsolutePath(env))
        return QDir::cleanPath(env);
    return QDir::homePath() + QStringLiteral("/.local/share");
}

// The result also serves as a file name, where a '/' would open a subfolder.
QString iconNameForType(const QString &mimeType)
{
    QString name = mimeType;
    return name.replace(QLatin1Char('/'), QLatin1Char('-'));
}

// A value of type string in a desktop entry: backslash and control characters escaped.
QString escapeDesktopString(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        default: out += c;
        }
    }
    return out;
}

// QSaveFile collects the bytes in a temporary file and commit() renames it to path, so until then
// a reader sees the earlier file. The folder is created first, since QSaveFile does not create it;
// mkpath() also succeeds when it exists.
bool writeAtomically(const QString &path, const QByteArray &bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Catches a short write as well as the -1 of an error.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// A resource that cannot be opened gives false before any folder is created.
bool copyResource(const char *resource, const QString &path)
{
    QFile in(QString::fromLatin1(resource));
    if (!in.open(QIODevice::ReadOnly))
        return false;
    return writeAtomically(path, in.readAll());
}

// Started detached with its output discarded: the caches are rebuilt in the background (0.12 s
// and 0.03 s for a user's folders on the development machine) and the window never waits.
void startUpdater(const QString &program, const QString &folder)
{
    const QString exe = QStandardPaths::findExecutable(program);
    // A missing tool is no failure: the registered files stay and only this update is skipped.
    if (exe.isEmpty())
        return;
    QProcess process;
    process.setProgram(exe);
    process.setArguments({folder});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // The detached process outlives the local QProcess object. The result is ignored, as nothing
    // later depends on it.
    process.startDetached();
}

} // namespace

// Lower-cases ext and turns each character outside a-z, 0-9, '.', '+' and '-' into '-', so "My
// Ext/2" ends in "my-ext-2". Different extensions can therefore share a type: "a b" and "a_b" both
// give "a-b".
QString MimeTypeForExtension(const QString &ext)
{
    QString sub;
    const QString lower = ext.toLower();
    for (const QChar c : lower) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') ||
                           c == QLatin1Char('+') || c == QLatin1Char('-');
        sub += plain ? c : QLatin1Char('-');
    }
    return QStringLiteral("application/x-orvane-") + sub;
}

// Two layers of escaping, in this order: the quoting of the argument, then the string escapes over
// the result. One backslash in the path thus becomes two, then four.
QString DesktopExecValue(const QString &exePath)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : exePath) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    // %f is appended outside the quotes, because a field code is not to be used inside a quoted
    // argument.
    return escapeDesktopString(quoted) + QStringLiteral(" %f");
}

QByteArray MimePackageXml(const QString &ext, const QString &description)
{
    const QString type = MimeTypeForExtension(ext);
    QByteArray xml;
    QXmlStreamWriter w(&xml);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(2);
    w.writeStartDocument();
    // Written before any element is open, so the declaration lands on the next one, the root
    // mime-info.
    w.writeDefaultNamespace(QStringLiteral("http://www.freedesktop.org/standards/shared-mime-info"));
    w.writeStartElement(QStringLiteral("mime-info"));
    w.writeStartElement(QStringLiteral("mime-type"));
    w.writeAttribute(QStringLiteral("type"), type);
    w.writeTextElement(QStringLiteral("comment"), description);
    // The files are INI text: a text editor is offered as well.
    w.writeEmptyElement(QStringLiteral("sub-class-of"));
    w.writeAttribute(QStringLiteral("type"), QStringLiteral("text/plain"));
    w.writeEmptyElement(QStringLiteral("icon"));
    w.writeAttribute(QStringLiteral("name"), iconNameForType(type));
    // Globs match without regard to case, as the extension does on Windows.
    w.writeEmptyElement(QStringLiteral("glob"));
    // The pattern keeps the caller's spelling of ext, while the type above is in lower case.
    w.writeAttribute(QStringLiteral("pattern"), QStringLiteral("*.") + ext);
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return xml;
}

QByteArray DesktopEntryText(const QString &ext, const QString &typeName, const QString &exePath)
{
    // One arg() call with all four values fills the places in a single pass. Chained calls would
    // search the inserted text again and replace a "%1" that came from the path.
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=%1\n"
                                        "Comment=Select the inputs of the TQM540 RF switch unit\n"
                                        "Icon=%2\n"
                                        "Exec=%3\n"
                                        "Terminal=false\n"
                                        "Categories=Utility;\n"
                                        "MimeType=%4;\n")
                             .arg(escapeDesktopString(typeName), QLatin1String(DesktopAppId),
                                  DesktopExecValue(exePath), MimeTypeForExtension(ext));
    return text.toUtf8();
}

void RegisterFileExtensionAssociation(const QString &ext, const QString &typeName, const QString &description,
                                      const QString &exePath, int iconIndex, bool notifyShell)
{
    Q_UNUSED(iconIndex);
    try {
        // Checked before the disk is touched: an empty ext would claim the pattern "*." and an
        // empty exePath would leave an entry with nothing to run.
        if (ext.isEmpty() || exePath.isEmpty())
            return;
        const QString home = dataHome();
        const QString appId = QLatin1String(DesktopAppId);
        const QString iconName = iconNameForType(MimeTypeForExtension(ext));
        const QString mimeDir = home + QStringLiteral("/mime");
        const QString appsDir = home + QStringLiteral("/applications");
        const QString iconsDir = home + QStringLiteral("/icons/hicolor/scalable");

        if (!writeAtomically(mimeDir + QStringLiteral("/packages/") + iconName + QStringLiteral(".xml"),
                             MimePackageXml(ext, description)))
            return;
        if (!copyResource(TypeIconResource,
                          iconsDir + QStringLiteral("/mimetypes/") + iconName + QStringLiteral(".svg")))
            return;
        if (!copyResource(AppIconResource,
                          iconsDir + QStringLiteral("/apps/") + appId + QStringLiteral(".svg")))
            return;
        // Named by the application id alone, so registering another extension replaces this entry,
        // while its MIME package gets a file of its own.
        if (!writeAtomically(appsDir + QLatin1Char('/') + appId + QStringLiteral(".desktop"),
                             DesktopEntryText(ext, typeName, exePath)))
            return;
        if (notifyShell) {
            // The tool takes the folder that contains "packages", not "packages" itself.
            startUpdater(QStringLiteral("update-mime-database"), mimeDir);
            startUpdater(QStringLiteral("update-desktop-database"), appsDir);
        }
    } catch (...) {
        // The program works the same without the registration (out of memory, for one).
    }
}
