#pragma once

#include <QString>

#include <optional>

// The configuration folder held open by a descriptor, for the saves into it.
//
// The bench's users share that folder, and any of them may rename, remove or make names in it:
// between a look at a name and a write by that name, a member can swap the file for a symbolic
// link to a file of the user who saves. So a save into it never goes by path once the folder is
// open: it reads, creates, writes and renames relative to this descriptor, and never follows a
// link at a file's name (FileWriter::writeInFolder, TMemIniFile's folder constructor).
class ConfigFolder final {
public:
    // Opens the configuration folder of sharedDocuments (ConfigPaths::configFolder), creating
    // it when missing, for a save to fileName. The shared documents folder is taken as it is
    // named, a link included; Orvane and TQM540 are opened one after the other, each relative to
    // the folder above, and a symbolic link at either is refused, wherever it points. Throws
    // ConfigFileError (Write) for fileName with the reason when it cannot be opened, e.g.
    //   Cannot write "/srv/sd/Orvane/TQM540/Bench.RFSwitchConfig": Not a directory
    //   Cannot write "/srv/sd/Orvane/TQM540/Bench.RFSwitchConfig": /srv/sd/Orvane/TQM540 is a
    //   symbolic link; the configuration folder must be a folder in /srv/sd itself
    static ConfigFolder open(const QString &sharedDocuments, const QString &fileName);

    // The configuration folder of sharedDocuments, opened, when path names a file in it: by the
    // folder's own name (opened as open() opens it, errors included), or by another route to the
    // same folder (a link of the user's own to it: the same device and inode; an existing
    // folder only, nothing created). std::nullopt for a file anywhere else.
    //   ("/srv/sd", "/srv/sd/Orvane/TQM540/Bench.RFSwitchConfig") -> the folder
    //   ("/srv/sd", "/home/ann/Bench.RFSwitchConfig")             -> std::nullopt
    static std::optional<ConfigFolder> holding(const QString &sharedDocuments, const QString &path);

    ConfigFolder(ConfigFolder &&other) noexcept;
    ConfigFolder &operator=(ConfigFolder &&other) noexcept;
    ConfigFolder(const ConfigFolder &) = delete;
    ConfigFolder &operator=(const ConfigFolder &) = delete;
    ~ConfigFolder();

    int descriptor() const { return m_fd; }

private:
    explicit ConfigFolder(int fd)
        : m_fd(fd)
    {
    }

    int m_fd = -1;
};
