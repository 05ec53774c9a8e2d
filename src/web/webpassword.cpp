#include "web/webpassword.h"

#include "web/statefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cctype>
#include <crypt.h>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A hash is one short line; anything longer in the file is not ours.
constexpr qint64 MaxFileBytes = 1024;

QByteArray readLine(std::FILE *stream)
{
    QByteArray line;
    for (int c = std::fgetc(stream); c != EOF && c != '\n'; c = std::fgetc(stream)) {
        if (line.size() < 4096)
            line.append(char(c));
    }
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

// Reads one line with the terminal's echo off, and a new line after it since none was echoed.
QByteArray readHidden(const char *prompt)
{
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    termios saved{};
    const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const QByteArray line = readLine(stdin);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputc('\n', stderr);
    }
    return line;
}

// Constant time over the longer of the two, so that a comparison says nothing of where they differ.
bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const qsizetype n = qMax(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i)
        difference |= (i < a.size() ? uchar(a[i]) : 0) ^ (i < b.size() ? uchar(b[i]) : 0);
    return difference == 0;
}

// "$y$" PARAMETERS "$" SALT "$" HASH, in crypt's base-64 digits, the hash 43 of them (256 bits):
//   "$y$j9T$oSL8DUN6Mayk0YuAdimtw0$2jK...(43)" -> true; "$y$j9T$oSL8" (cut) -> false
bool isYescryptHash(const QByteArray &text)
{
    const QList<QByteArray> parts = text.split('$');
    if (parts.size() != 5 || !parts[0].isEmpty() || parts[1] != "y" || parts[4].size() != 43)
        return false;
    for (qsizetype i = 2; i < parts.size(); ++i) {
        if (parts[i].isEmpty())
            return false;
        for (const char c : parts[i]) {
            if (!std::isalnum(uchar(c)) && c != '.' && c != '/')
                return false;
        }
    }
    return true;
}

} // namespace

namespace WebPassword {

QString defaultPath()
{
    QString home = qEnvironmentVariable("XDG_STATE_HOME");
    if (home.isEmpty() || QDir::isRelativePath(home))
        home = QDir::homePath() + QStringLiteral("/.local/state");
    return home + QStringLiteral("/tqm540/web-password");
}

QString setCommand()
{
    // systemd names the service's state folder; the service's HOME points there too.
    if (!qEnvironmentVariableIsEmpty("STATE_DIRECTORY"))
        return QStringLiteral("sudo env HOME=%1 tqm540-server --set-web-password").arg(QDir::homePath());
    return QStringLiteral("tqm540-server --set-web-password");
}

bool set(const QString &path, const QByteArray &password, QString &error)
{
    if (password.isEmpty()) {
        error = QStringLiteral("an empty password is no password");
        return false;
    }
    if (password.contains('\0')) {
        error = QStringLiteral("the password holds a NUL character");
        return false;
    }
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // No random bytes given: libxcrypt takes them from the kernel (getrandom).
    if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting)) {
        error = QStringLiteral("cannot make a salt: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    crypt_data data{};
    const char *hash = crypt_rn(password.constData(), setting, &data, sizeof data);
    if (!hash || hash[0] == '*') {
        error =
            QStringLiteral("cannot hash the password: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const QByteArray line = QByteArray(hash) + '\n';
    explicit_bzero(&data, sizeof data);
    // Readable by the owner and the group (the service's); root gives it to the service's group.
    std::optional<gid_t> serviceGroup;
    if (geteuid() == 0) {
        if (const group *g = getgrnam("tqm540"))
            serviceGroup = g->gr_gid;
    }
    return StateFile::write(path, line,
                            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup,
                            serviceGroup, error);
}

Stored read(const QString &path)
{
    const StateFile::Contents file = StateFile::read(path, MaxFileBytes);
    switch (file.status) {
    case StateFile::Contents::Status::Missing: return {};
    case StateFile::Contents::Status::Refused: return {Stored::State::Refused, {}, file.reason};
    case StateFile::Contents::Status::Read: break;
    }
    const QByteArray stored = file.bytes.trimmed();
    // Only a whole yescrypt hash counts: an empty, cut or foreign file must never let anyone in.
    if (!isYescryptHash(stored))
        return {Stored::State::Refused,
                {},
                stored.isEmpty() ? QStringLiteral("empty") : QStringLiteral("no yescrypt hash in it")};
    return {Stored::State::Set, stored, {}};
}

QByteArray storedHash(const QString &path)
{
    return read(path).hash;
}

Check verify(const QByteArray &hash, const QByteArray &password)
{
    if (hash.isEmpty())
        return Check::NotSet;
    if (password.isEmpty() || password.contains('\0'))
        return Check::Wrong;
    crypt_data data{};
    const char *computed = crypt_rn(password.constData(), hash.constData(), &data, sizeof data);
    const bool right = computed && computed[0] != '*' && sameBytes(QByteArray(computed), hash);
    explicit_bzero(&data, sizeof data);
    return right ? Check::Right : Check::Wrong;
}

Check check(const QString &path, const QByteArray &password)
{
    return verify(storedHash(path), password);
}

bool readFromInput(QByteArray &password, QString &error)
{
    if (isatty(STDIN_FILENO)) {
        password = readHidden("New web page password: ");
        const QByteArray again = readHidden("The same again: ");
        if (password != again) {
            error = QStringLiteral("the two passwords differ");
            return false;
        }
    } else {
        password = readLine(stdin);
    }
    if (password.isEmpty()) {
        error = QStringLiteral("no password given");
        return false;
    }
    return true;
}

} // namespace WebPassword
