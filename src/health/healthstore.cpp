#include "health/healthstore.h"

#include "config/regularfile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSysInfo>

#include <sys/stat.h>

namespace HealthStore {

namespace {

// A store stays far below this; anything larger is not ours and is not read into memory.
constexpr qint64 MaxStoreBytes = 1 << 20;

QString safeName(const QString &name)
{
    QString out;
    for (const QChar c : name)
        out += (c.isLetterOrNumber() && c.unicode() < 128) || c == u'-' || c == u'_' || c == u'.' ? c : u'_';
    return out.isEmpty() ? QStringLiteral("unknown") : out;
}

// A count: a whole number from 0 to 2^53, the range a double holds exactly.
bool readCount(const QJsonObject &o, const char *key, quint64 &value)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    if (!(d >= 0 && d <= 9007199254740992.0) || d != double(quint64(d)))
        return false;
    value = quint64(d);
    return true;
}

// Not empty, saying why, when path is a symbolic link whose target lies outside the store's
// folder: the store must not become a way to read or write any file the user can reach.
QString linkOutOfFolder(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return {};
    const QString target = info.canonicalFilePath(); // empty for a link to nothing
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (target.isEmpty() || folder.isEmpty() || target.startsWith(folder + u'/'))
        return {};
    return QStringLiteral("a symbolic link out of %1 (to %2)").arg(folder, target);
}

// Not empty, saying why, when something stands at path that a save must not replace: only
// nothing, a regular file or a link to one within the folder may be written.
QString notWritable(const QString &path)
{
    const QString outside = linkOutOfFolder(path);
    if (!outside.isEmpty())
        return outside;
    struct stat st{};
    const QByteArray name = QFile::encodeName(path);
    if (::lstat(name.constData(), &st) != 0)
        return {};
    if (S_ISLNK(st.st_mode) && ::stat(name.constData(), &st) != 0)
        return QStringLiteral("a symbolic link to nothing");
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("not a regular file");
    return {};
}

} // namespace

QString pathFor(const QString &stateHome, const QString &host, const QString &cardName)
{
    return stateHome + QStringLiteral("/tqm540/health-") + safeName(host) + u'-' + safeName(cardName) +
           QStringLiteral(".json");
}

QString defaultPath(const QString &cardName)
{
    QString home = qEnvironmentVariable("XDG_STATE_HOME");
    if (home.isEmpty() || QDir::isRelativePath(home))
        home = QDir::homePath() + QStringLiteral("/.local/state");
    return pathFor(home, QSysInfo::machineHostName(), cardName);
}

QByteArray toJson(const HealthCounters &counters)
{
    QJsonArray switches;
    for (const SwitchCounters &s : counters) {
        QJsonArray inputs;
        for (const InputCounters &i : s.inputs) {
            inputs.append(QJsonObject{{QStringLiteral("operations"), double(i.operations)},
                                      {QStringLiteral("reDrives"), double(i.reDrives)},
                                      {QStringLiteral("confirmed"), double(i.confirmed)},
                                      {QStringLiteral("feedbackErrors"), double(i.feedbackErrors)}});
        }
        switches.append(QJsonObject{{QStringLiteral("ratedLife"), double(s.ratedLife)},
                                    {QStringLiteral("lifeWarned"), s.lifeWarned},
                                    {QStringLiteral("communicationErrors"), double(s.communicationErrors)},
                                    {QStringLiteral("inputs"), inputs}});
    }
    const QJsonObject root{{QStringLiteral("format"), Format}, {QStringLiteral("switches"), switches}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool fromJson(const QByteArray &bytes, HealthCounters &counters)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject root = doc.object();
    if (root.value(QLatin1String("format")).toInt(-1) != Format)
        return false;
    const QJsonArray switches = root.value(QLatin1String("switches")).toArray();
    if (switches.size() != RelayCount)
        return false;
    HealthCounters read;
    for (int r = 0; r < RelayCount; ++r) {
        const QJsonObject o = switches.at(r).toObject();
        SwitchCounters &s = read[size_t(r)];
        const QJsonValue warned = o.value(QLatin1String("lifeWarned"));
        const QJsonArray inputs = o.value(QLatin1String("inputs")).toArray();
        if (!readCount(o, "ratedLife", s.ratedLife) ||
            !readCount(o, "communicationErrors", s.communicationErrors) || !warned.isBool() ||
            inputs.size() != 4)
            return false;
        s.lifeWarned = warned.toBool();
        for (int i = 0; i < 4; ++i) {
            const QJsonObject in = inputs.at(i).toObject();
            InputCounters &c = s.inputs[size_t(i)];
            if (!readCount(in, "operations", c.operations) || !readCount(in, "reDrives", c.reDrives) ||
                !readCount(in, "confirmed", c.confirmed) ||
                !readCount(in, "feedbackErrors", c.feedbackErrors))
                return false;
        }
    }
    counters = read;
    return true;
}

LoadResult load(const QString &path, HealthCounters &counters, QString *reason)
{
    const auto because = [reason](LoadResult result, const QString &why) {
        if (reason)
            *reason = why;
        return result;
    };
    const QString outside = linkOutOfFolder(path);
    if (!outside.isEmpty())
        return because(LoadResult::Refused, outside);
    const RegularFile::Contents file = RegularFile::read(path, MaxStoreBytes);
    switch (file.status) {
    case RegularFile::Status::Read: break;
    case RegularFile::Status::Missing: return LoadResult::Missing;
    case RegularFile::Status::DanglingLink:
        return because(LoadResult::Refused,
                       QStringLiteral("a symbolic link to nothing (%1)").arg(file.reason));
    case RegularFile::Status::NotRegular:
    case RegularFile::Status::SymbolicLink: // readAt()'s, not read()'s
        return because(LoadResult::Refused, file.reason);
    case RegularFile::Status::Unreadable: return because(LoadResult::Unreadable, file.reason);
    case RegularFile::Status::TooLarge:
        return because(LoadResult::Damaged,
                       QStringLiteral("%1 bytes, a store is at most %2").arg(file.size).arg(MaxStoreBytes));
    }
    if (!fromJson(file.bytes, counters))
        return because(LoadResult::Damaged, QStringLiteral("not a store of format %1").arg(Format));
    return LoadResult::Loaded;
}

bool save(const QString &path, const HealthCounters &counters, QString &error)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        error = QStringLiteral("cannot create the folder");
        return false;
    }
    error = notWritable(path);
    if (!error.isEmpty())
        return false;
    QSaveFile file(path);
    const QByteArray bytes = toJson(counters);
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
        return false;
    }
    // A write that stops short (a full disk, a file size limit) can leave no error behind in
    // QFileDevice: the size on disk tells, before the rename makes the short file the store.
    if (file.write(bytes) != bytes.size() || !file.flush() || file.size() != bytes.size()) {
        error = QStringLiteral("only %1 of %2 bytes were written").arg(file.size()).arg(bytes.size());
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

QString keepAside(const QString &path, QString &error)
{
    const QString aside = path + QStringLiteral(".damaged-") +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    // QFile::rename never replaces a file: a second damaged store within the same second stays
    // where it is, and the store is then not written over.
    QFile file(path);
    if (!file.rename(aside)) {
        error = file.errorString();
        return {};
    }
    return aside;
}

void removeLeftovers(const QString &path)
{
    const QFileInfo store(path);
    static const QRegularExpression temporary(QStringLiteral("^\\.[A-Za-z0-9]{6}$"));
    const QDir folder = store.absoluteDir();
    const QStringList names = folder.entryList({store.fileName() + QStringLiteral(".??????")},
                                               QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        if (temporary.match(name.sliced(store.fileName().size())).hasMatch())
            QFile::remove(folder.filePath(name));
    }
}

} // namespace HealthStore
