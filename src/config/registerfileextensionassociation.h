#pragma once

#include <QString>

// Makes files "*.<ext>" known to the desktop for the current user, the way the freedesktop.org
// specifications have it, under $XDG_DATA_HOME (~/.local/share when unset or not absolute):
//
//   mime/packages/<icon>.xml                   shared-mime-info package: glob "*.<ext>" gives the
//                                              program's type, with description and icon name
//   icons/hicolor/scalable/mimetypes/<icon>.svg  the type's icon
//   icons/hicolor/scalable/apps/<app id>.svg     the program's icon
//   applications/<app id>.desktop              the program, run as exePath with the opened file
//
// where <icon> is the type with '/' turned into '-' (application-x-orvane-rfswitchconfig) and
// <app id> is DesktopAppId. typeName becomes the entry's Name. There is one icon, so iconIndex
// (an index into the executable's icons on Windows) picks nothing here.
// With notifyShell, update-mime-database and update-desktop-database are started on those folders
// when installed; they run on their own and are not waited for. The desktop entry is the only one
// that claims the type, which makes it the type's default application.
//
// Files are replaced atomically. Any failure ends the registration at that step, silently: the
// files written before it stay, the later ones and the notification are skipped.
void RegisterFileExtensionAssociation(const QString &ext, const QString &typeName, const QString &description,
                                      const QString &exePath, int iconIndex, bool notifyShell);

// The program's desktop id; the installed desktop entry, icon and metainfo carry the same name.
inline constexpr char DesktopAppId[] = "com.orvanesolutions.tqm540control";

// "RFSwitchConfig" -> "application/x-orvane-rfswitchconfig"
QString MimeTypeForExtension(const QString &ext);

// The Exec value that runs exePath with one file. The path is quoted as the Desktop Entry rules
// require: in double quotes, with '"', '`', '$' and '\' escaped by a backslash, '%' doubled, and
// then the value's own escapes (backslash doubled, line breaks and tabs as \n \r \t):
//   /opt/a b/x$y  ->  "/opt/a b/x\\$y" %f
//   /opt/"q"%1    ->  "/opt/\\"q\\"%%1" %f
QString DesktopExecValue(const QString &exePath);

// The texts written to the files, for the given values.
QByteArray MimePackageXml(const QString &ext, const QString &description);
QByteArray DesktopEntryText(const QString &ext, const QString &typeName, const QString &exePath);
