#pragma once

#include <QByteArray>
#include <QString>

// Writing a whole file so that the user keeps what they had.
namespace FileWriter {

// Makes bytes the whole content of fileName (a symbolic link is followed to its target).
//
// Normally atomic: a temporary file beside the target, renamed over it once complete, so a full
// disk or a crash half-way leaves the earlier file whole. The new file takes the replaced one's
// mode, and its owner and group where the process may set them (root may; a member of the
// file's group may keep the group), so a save by root over a user's file leaves it the user's.
// A file created in a set-group-ID folder (a folder shared by a group) is made group-readable
// and group-writable, so that any member of the group can replace it later.
//
// Written in place, over the existing file, where a rename would lose what the file is: a file
// with more than one hard link (the links stay one file), a file that is not a regular file, and
// a writable file in a folder the process cannot write (no temporary file can be made there).
// Every write, the cut to the new size, the flush to the disk and the close are checked.
//
// Throws ConfigFileError (Write) naming the file and the reason on any failure.
void write(const QString &fileName, const QByteArray &bytes);

// Makes bytes the whole content of the file name in the folder open as folder: a folder other
// users may write (the bench's shared configuration folder, ConfigFolder). fileName is how the
// errors name the file.
//
// Nothing goes by path, and no symbolic link at name is followed: a temporary file beside it,
// created there as a new file (never opening what stands at its name), written, flushed to the
// disk and renamed over name in the same folder. A link found at name is refused
// (ConfigFileError::Cause::SymbolicLink); a link made there in the instant before the rename is
// replaced by the new file, never written through. The new file keeps the replaced one's owner,
// group and mode, and a new one in a set-group-ID folder is group-writable, as write() does.
// A file with more than one hard link is replaced too, not written in place: the names it has
// elsewhere keep their content (a link made into a shared folder must not let a save change a
// file outside it). Only a regular file of one link in a folder the process cannot write is
// written in place, opened without following a link; a file of several links there fails with
// the folder's "Permission denied".
void writeInFolder(int folder, const QString &name, const QString &fileName, const QByteArray &bytes);

} // namespace FileWriter
