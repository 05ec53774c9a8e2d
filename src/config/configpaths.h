#pragma once

#include <QString>

// Where configuration files live, and the path texts the Save and Load commands show.
namespace ConfigPaths {

inline constexpr char Extension[] = "RFSwitchConfig";
inline constexpr char DefaultFileName[] = "Default.RFSwitchConfig";
// The machine-wide folder tried when $TQM540_SHARED_DOCUMENTS is not set.
inline constexpr char MachineSharedDocuments[] = "/srv/shared-documents";

// Where the shared documents folder came from.
enum class SharedDocumentsSource {
    Environment,   // $TQM540_SHARED_DOCUMENTS
    Machine,       // /srv/shared-documents, shared by the bench
    UserDocuments, // the user's own documents folder: no usable machine folder
};

struct SharedDocuments {
    QString folder; // without a trailing separator; empty when no folder was found
    SharedDocumentsSource source = SharedDocumentsSource::UserDocuments;
    // Empty unless the user's own folder stands in for the machine's: then one line for the log
    // that names both configuration folders, so nobody takes a private folder for the shared one:
    //   The shared configuration folder /srv/shared-documents/Orvane/TQM540/ cannot be written
    //   (is this user in the group tqm540?): configurations are kept in
    //   /home/ann/Documents/Orvane/TQM540/, which only this user sees
    QString fallbackNotice;
};

// The machine's shared documents folder:
//   1. envValue when not empty ($TQM540_SHARED_DOCUMENTS);
//   2. else machineFolder when its configuration folder (machineFolder + "/Orvane/TQM540") is a
//      writable folder, or can be made one: the nearest of it and its parents up to machineFolder
//      that exists is a writable folder (machineFolder itself is created when missing). A
//      machine folder writable by root only, holding a configuration folder shared by a group,
//      is the bench's shared folder for every member of that group;
//   3. else userDocuments (the user's documents folder), with the fallback notice.
// Separate from the environment so tests can give their own folders; sharedDocuments() passes
// the real ones.
SharedDocuments resolveSharedDocuments(const QString &envValue, const QString &machineFolder,
                                       const QString &userDocuments);
// Resolves with $TQM540_SHARED_DOCUMENTS, /srv/shared-documents and QStandardPaths'
// DocumentsLocation. It looks at the disk, and may create /srv/shared-documents: callers resolve
// once per start and keep the result.
SharedDocuments sharedDocuments();

// resolveSharedDocuments(...).folder and sharedDocuments().folder.
QString resolveSharedDocumentsFolder(const QString &envValue, const QString &machineFolder,
                                     const QString &userDocuments);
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
