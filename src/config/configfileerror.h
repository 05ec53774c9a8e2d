#pragma once

#include <QString>

#include <stdexcept>

// A file system failure while reading or writing a configuration file: a file that exists but
// cannot be read, a folder given as the file, a write that fails. The message names the file and
// the reason and is meant to be shown to the user as it stands, e.g.
//   Cannot write "/srv/shared-documents/Orvane/TQM540/Bench.RFSwitchConfig": Permission denied
class ConfigFileError : public std::runtime_error {
public:
    enum class Operation { Read, Write };
    // What the remote protocols answer with words of their own ("bench.RFSwitchConfig is a
    // symbolic link"); everything else they pass on as message().
    enum class Cause { Other, SymbolicLink };

    ConfigFileError(Operation operation, const QString &fileName, const QString &reason,
                    Cause cause = Cause::Other);

    Operation operation() const { return m_operation; }
    Cause cause() const { return m_cause; }
    QString fileName() const { return m_fileName; }
    QString message() const; // what() as a QString

private:
    Operation m_operation;
    Cause m_cause;
    QString m_fileName;
};
