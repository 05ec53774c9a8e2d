#pragma once

#include <QByteArray>
#include <QString>

// Reading a small file that must be an ordinary file: a configuration, the switch health store.
// A FIFO would hang the reader, /dev/zero would never end, a folder has no bytes; each of them is
// refused before a byte is read, and so is a file over the caller's size limit.
namespace RegularFile {

enum class Status {
    Read,         // bytes holds the whole file
    Missing,      // nothing stands at the path
    DanglingLink, // a symbolic link whose target is missing, or a loop of links
    NotRegular,   // a folder, a FIFO, a device, a socket (a link is followed first)
    TooLarge,     // more than maxBytes: size holds its size, nothing was read
    Unreadable,   // it exists but cannot be opened or read (permissions, I/O error)
    SymbolicLink, // readAt() only: a symbolic link at the name, dangling or not, never followed
};

struct Contents {
    Status status = Status::Missing;
    QByteArray bytes;
    // Why it was not read, as the system or the user would say it: "Permission denied",
    // "Not a regular file", "Is a directory", "Too many levels of symbolic links".
    QString reason;
    qint64 size = 0;
    // The opened file's type and permission bits (st_mode), once it was opened.
    unsigned mode = 0;
};

// Reads the file at path (a symbolic link is followed), at most maxBytes of it.
//   a 3-byte file           -> {Read, "abc"}
//   mkfifo, /dev/zero       -> {NotRegular, "", "Not a regular file"}
//   a link to a missing file -> {DanglingLink, "", "No such file or directory"}
Contents read(const QString &path, qint64 maxBytes);

// As read(), for the file name in the folder open as folderFd, and without following a symbolic
// link at name: a link there is {SymbolicLink, "", "Too many levels of symbolic links"}, and
// nothing behind it is read.
Contents readAt(int folderFd, const QString &name, qint64 maxBytes);

} // namespace RegularFile
