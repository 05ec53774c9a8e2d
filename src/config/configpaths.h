#pragma once

#include <QString>

// Where configuration files live, and the path texts the Save and Load commands show.
namespace ConfigPaths {

inline constexpr char Extension[] = "RFSwitchConfig";
inline constexpr char DefaultFileName[] = "Default.RFSwitchConfig";
// The machine-wide folder tried when $TQM540_SHARED_DOCUMENTS is not set.
inline constexpr char MachineSharedDocuments[] = "/srv/shared-documents";

// The machine's shared documents folder, without a trailing separator:
//   1. envValue when not empty ($TQM540_SHARED_DOCUMENTS);
//   2. else machineFolder when it is a writable folder, or can be made one (it is created);
//   3. else userDocuments (the user's documents folder);
// empty when none of these gives a folder. Separate from the environment so tests can give
// their own folders; sharedDocumentsFolder() passes the real ones.
QString resolveSharedDocumentsFolder(const QString &envValue, const QString &machineFolder,
                                     const QString &userDocuments);
// Resolves with $TQM540_SHARED_DOCUMENTS, /srv/shared-documents and QStandardPaths'
// DocumentsLocation. It looks at the disk, and may create /srv/shared-documents: callers resolve
// once per start and keep the result.
QString sharedDocumentsFolder();

// sharedDocuments + "/Orvane/TQM540/": "/srv/shared-documents" -> "/srv/shared-documents/Orvane/TQM540/".
// An empty folder gives "/Orvane/TQM540/".
QString configFolder(const QString &sharedDocuments);
// configFolder() + "Default.RFSwitchConfig".
QString defaultConfigFile(const QString &sharedDocuments);

// Whether anything stands at path: a file, a folder, a device, or a symbolic link, which is not
// followed (a dangling link counts).
bool isTaken(const QString &path);

// The file name after the last '/', less its last '.' and what follows:
//   "/a/Bench.RFSwitchConfig" -> "Bench", "/a.b/Bench" -> "Bench", "x.tar.gz" -> "x.tar", "" -> "".
QString fileNameWithoutExtension(const QString &path);
// Everything after the file name's last '.' replaced by extension; a name without '.' gets
// '.' + extension appended: ("/a/Bench.txt", "RFSwitchConfig") -> "/a/Bench.RFSwitchConfig",
// ("/a.b/Bench", ...) -> "/a.b/Bench.RFSwitchConfig".
QString changeExtension(const QString &path, const QString &extension);
// How the status bar and the hints name a file when full paths are off:
//   "/a/Bench.RFSwitchConfig" -> "Bench (RFSwitchConfig)", "/a/Bench" -> "Bench (RFSwitchConfig)".
QString shortForm(const QString &path);

} // namespace ConfigPaths
