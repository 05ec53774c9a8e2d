#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>
#include <sys/types.h>

// The web page's own small files beside the unit's other state (the password's hash, the
// description): read by the configuration reader's rules and a few more, written atomically.
namespace StateFile {

struct Contents {
    enum class Status {
        Read,    // bytes holds the whole file
        Missing, // nothing stands at the path
        Refused, // reason says why it is not used
    };
    Status status = Status::Missing;
    QByteArray bytes;
    QString reason;
};

// Reads path, at most maxBytes of it. Refused, with the reason: a symbolic link (the file itself
// stands in the state folder; a link may lead anywhere), anything but a regular file (a FIFO
// would hang the reader), a file over maxBytes, one that every user may write, one that cannot
// be read.
//   a 74-byte file, mode 0640      -> {Read, "$y$j9T$...\n"}
//   mkfifo web-password            -> {Refused, "", "Not a regular file"}
//   ln -s /elsewhere web-password  -> {Refused, "", "a symbolic link"}
Contents read(const QString &path, qint64 maxBytes);

// Makes bytes the whole of path, with permissions and group when given (else a new file's, after
// the umask, or those of the file it replaces): a temporary file beside
// it, written, flushed to the disk and checked, then renamed over it, so that a full disk or a
// kill half-way leaves the previous file as it was. A link or another file that is not a regular
// file at path is replaced, never written through; temporary files that an interrupted write
// left beside it are removed. False, with why in error, when anything fails.
bool write(const QString &path, const QByteArray &bytes, std::optional<QFileDevice::Permissions> permissions,
           std::optional<gid_t> group, QString &error);

} // namespace StateFile
