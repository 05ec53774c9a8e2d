#pragma once

#include <QByteArray>
#include <QString>

// The web page's one password, kept as a yescrypt hash (libxcrypt) in a file of one line beside
// the unit's other state: $XDG_STATE_HOME/tqm540/web-password, ~/.local/state when the variable is
// unset (the packaged service: /var/lib/tqm540-server/.local/state/tqm540/web-password). Without
// that file nobody can log in: there is no default password.
//
//   "$y$j9T$<salt>$<hash>\n"
namespace WebPassword {

QString defaultPath();
// The command that sets the password this program reads: "tqm540-server --set-web-password",
// with the HOME of the service before it when run as one.
QString setCommand();

// Hashes password with a new random salt and writes it to path (mode 0640; owned by root and the
// group tqm540 when run as root and that group exists), creating the folder when missing.
bool set(const QString &path, const QByteArray &password, QString &error);

enum class Check { NotSet, Wrong, Right };
// Whether password is the one stored at path: NotSet when there is no file or it holds no hash.
Check check(const QString &path, const QByteArray &password);

// What stands at path, read by the state files' rules (StateFile::read): a file that is not a
// plain, private regular file holding one yescrypt hash is refused with the reason, and nobody
// logs in with it.
struct Stored {
    enum class State { NotSet, Refused, Set };
    State state = State::NotSet;
    QByteArray hash;
    QString reason; // Refused: "a symbolic link", "Not a regular file", "no yescrypt hash in it"
};
Stored read(const QString &path);
// The hash stored at path; empty when there is none or the file is refused.
QByteArray storedHash(const QString &path);
// Whether password is the one of hash (storedHash()'s): NotSet for an empty hash. Takes a
// yescrypt hash's time (about 16 ms), so the web page runs it on a thread of its own.
Check verify(const QByteArray &hash, const QByteArray &password);

// One line of password from standard input: without echo when it is a terminal (asked twice
// there), else the first line as is. False, with why in error, when nothing came or the two
// differ.
bool readFromInput(QByteArray &password, QString &error);

} // namespace WebPassword
