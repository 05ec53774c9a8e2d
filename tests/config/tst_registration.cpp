#include "app/tvarnelform.h"
#include "base/logstore.h"
#include "config/registerfileextensionassociation.h"
#include "support/chosencardform.h"
#include "support/windowprobe.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {

const QString Ext = QStringLiteral("RFSwitchConfig");
const QString TypeName = QStringLiteral("Orvane Solutions TQM540 RF Switch Control");
const QString Description = QStringLiteral("Orvane Solutions TQM540 RF Switch Control Configuration File");
const QString MimeType = QStringLiteral("application/x-orvane-rfswitchconfig");
const QString PackagePath = QStringLiteral("/mime/packages/application-x-orvane-rfswitchconfig.xml");
const QString EntryPath = QStringLiteral("/applications/com.orvanesolutions.tqm540control.desktop");
const QString AppIconPath =
    QStringLiteral("/icons/hicolor/scalable/apps/com.orvanesolutions.tqm540control.svg");
const QString TypeIconPath =
    QStringLiteral("/icons/hicolor/scalable/mimetypes/application-x-orvane-rfswitchconfig.svg");

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString resource(const QString &name)
{
    return QStringLiteral(TQM540_RESOURCES_DIR "/") + name;
}

// The Exec line of a desktop entry, without "Exec=".
QString execOf(const QByteArray &entry)
{
    for (const QByteArray &line : entry.split('\n'))
        if (line.startsWith("Exec="))
            return QString::fromUtf8(line.mid(5));
    return {};
}

// What a fresh process's QMimeDatabase says of a file name: "<type>\t<comment>". The database
// reads XDG_DATA_HOME and XDG_DATA_DIRS once, at its first use, so the question goes to a new
// process with those set (this executable, started with --mime-type-of).
QString mimeTypeInFreshProcess(const QString &dataHome, const QString &dataDirs, const QString &fileName)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    env.insert(QStringLiteral("XDG_DATA_DIRS"), dataDirs);
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--mime-type-of"), fileName});
    if (!p.waitForFinished(30000))
        return QStringLiteral("(no answer)");
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

class TstRegistration final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void writesTheInstalledFilesForTheUser();
    void desktopKnowsTheTypeAfterTheUpdate();
    void execQuotesThePath_data();
    void execQuotesThePath();
    void unwritableDataFolder_data();
    void unwritableDataFolder();
    void startUpRegistersTheRunningProgram_data();
    void startUpRegistersTheRunningProgram();

private:
    // Returns once the updaters of a registration started now, into a data folder of their own,
    // have rebuilt their caches: updaters the test's registration started before, had it started
    // any, have had the same time for the same work. Without the updaters installed none can run.
    bool waitForAnUpdaterRun();

    QTemporaryDir *m_dir = nullptr;
    QString m_home;
    QByteArray m_savedDataHome;
};

void TstRegistration::init()
{
    m_savedDataHome = qgetenv("XDG_DATA_HOME");
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    m_home = m_dir->path() + QStringLiteral("/data");
    qputenv("XDG_DATA_HOME", m_home.toUtf8());
}

void TstRegistration::cleanup()
{
    // Let a folder made read-only by a test be removed again.
    QFile::setPermissions(m_home, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    delete m_dir;
    m_dir = nullptr;
    qputenv("XDG_DATA_HOME", m_savedDataHome);
}

bool TstRegistration::waitForAnUpdaterRun()
{
    if (QStandardPaths::findExecutable(QStringLiteral("update-mime-database")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("update-desktop-database")).isEmpty())
        return true;
    QTemporaryDir other;
    if (!other.isValid())
        return false;
    qputenv("XDG_DATA_HOME", other.path().toUtf8());
    RegisterFileExtensionAssociation(Ext, TypeName, Description,
                                     QStringLiteral("/opt/tqm540/bin/tqm540-control"), 0, true);
    qputenv("XDG_DATA_HOME", m_home.toUtf8());
    return QTest::qWaitFor(
        [&other] {
            return QFile::exists(other.path() + QStringLiteral("/mime/mime.cache")) &&
                   QFile::exists(other.path() + QStringLiteral("/applications/mimeinfo.cache"));
        },
        20000);
}

// For the start-up values, the files written for the user are the installed ones, except Exec,
// which names the running executable by its full path.
void TstRegistration::writesTheInstalledFilesForTheUser()
{
    const QString exe = QStringLiteral("/opt/tqm540/bin/tqm540-control");
    RegisterFileExtensionAssociation(Ext, TypeName, Description, exe, 0, false);

    QCOMPARE(readAll(m_home + PackagePath),
             readAll(resource(QStringLiteral("application-x-orvane-rfswitchconfig.xml"))));
    QByteArray installed = readAll(resource(QStringLiteral("com.orvanesolutions.tqm540control.desktop")));
    QVERIFY(installed.contains("\nExec=tqm540-control %f\n"));
    installed.replace("\nExec=tqm540-control %f\n", "\nExec=\"/opt/tqm540/bin/tqm540-control\" %f\n");
    QCOMPARE(readAll(m_home + EntryPath), installed);
    QCOMPARE(readAll(m_home + AppIconPath),
             readAll(resource(QStringLiteral("icons/com.orvanesolutions.tqm540control.svg"))));
    QCOMPARE(readAll(m_home + TypeIconPath),
             readAll(resource(QStringLiteral("icons/application-x-orvane-rfswitchconfig.svg"))));

    // Without notification no cache is built.
    QVERIFY(waitForAnUpdaterRun());
    QVERIFY(!QFile::exists(m_home + QStringLiteral("/mime/mime.cache")));

    // A second run with a moved executable points the entry at the new place and changes nothing else.
    RegisterFileExtensionAssociation(Ext, TypeName, Description, QStringLiteral("/usr/bin/tqm540-control"), 0,
                                     false);
    QCOMPARE(execOf(readAll(m_home + EntryPath)), QStringLiteral("\"/usr/bin/tqm540-control\" %f"));
    QCOMPARE(readAll(m_home + PackagePath),
             readAll(resource(QStringLiteral("application-x-orvane-rfswitchconfig.xml"))));
}

void TstRegistration::desktopKnowsTheTypeAfterTheUpdate()
{
    if (QStandardPaths::findExecutable(QStringLiteral("update-mime-database")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("update-desktop-database")).isEmpty())
        QSKIP("update-mime-database or update-desktop-database is not installed");

    RegisterFileExtensionAssociation(Ext, TypeName, Description,
                                     QStringLiteral("/opt/tqm540/bin/tqm540-control"), 0, true);
    // The updaters run detached; their caches appear when they are done.
    const QString mimeCache = m_home + QStringLiteral("/mime/mime.cache");
    const QString appsCache = m_home + QStringLiteral("/applications/mimeinfo.cache");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(mimeCache) && QFile::exists(appsCache), 20000);

    // The program's entry is the one application for the type, and so its default.
    QVERIFY(readAll(appsCache).contains("\napplication/x-orvane-rfswitchconfig="
                                        "com.orvanesolutions.tqm540control.desktop;\n"));

    // Only the user's folder and an empty system folder: the answer comes from the registration.
    QTemporaryDir noSystemData;
    const QString expected = MimeType + QLatin1Char('\t') + Description;
    QCOMPARE(mimeTypeInFreshProcess(m_home, noSystemData.path(), QStringLiteral("x.RFSwitchConfig")),
             expected);
    QCOMPARE(
        mimeTypeInFreshProcess(m_home, noSystemData.path(), QStringLiteral("/tmp/Bench 2.rfswitchconfig")),
        expected);
    // With the system's database as well.
    QCOMPARE(mimeTypeInFreshProcess(m_home, QStringLiteral("/usr/local/share:/usr/share"),
                                    QStringLiteral("x.RFSwitchConfig")),
             expected);
}

void TstRegistration::execQuotesThePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("exec");

    // In the file every backslash is doubled once more: "\\$" is the quoted '$', "\\\\" one '\'.
    QTest::newRow("plain") << QStringLiteral("/opt/tqm540/tqm540-control")
                           << QStringLiteral(R"("/opt/tqm540/tqm540-control" %f)");
    QTest::newRow("spaces and quotes")
        << QStringLiteral(R"(/home/lab user/"RF" bench/tqm540-control)")
        << QStringLiteral(R"("/home/lab user/\\"RF\\" bench/tqm540-control" %f)");
    QTest::newRow("shell characters")
        << QStringLiteral(R"(/opt/a$HOME/b`id`/c\d/tqm540 'x' & y;z)")
        << QStringLiteral(R"("/opt/a\\$HOME/b\\`id\\`/c\\\\d/tqm540 'x' & y;z" %f)");
    QTest::newRow("percent") << QStringLiteral("/opt/100% sure/%f/tqm540-control")
                             << QStringLiteral(R"("/opt/100%% sure/%%f/tqm540-control" %f)");
    QTest::newRow("non-ASCII") << QStringLiteral("/opt/Prüfstand Ω/tqm540-control")
                               << QStringLiteral(R"("/opt/Prüfstand Ω/tqm540-control" %f)");
}

void TstRegistration::execQuotesThePath()
{
    QFETCH(QString, path);
    QFETCH(QString, exec);

    QCOMPARE(DesktopExecValue(path), exec);
    RegisterFileExtensionAssociation(Ext, TypeName, Description, path, 0, false);
    const QString entry = m_home + EntryPath;
    QCOMPARE(execOf(readAll(entry)), exec);

    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty())
        return;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(validator, {entry});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(QString::fromUtf8(p.readAll()), QString());
    QCOMPARE(p.exitCode(), 0);
}

void TstRegistration::unwritableDataFolder_data()
{
    QTest::addColumn<QString>("blocked");
    QTest::addColumn<bool>("packageWritten");

    // Root may write into a read-only folder, so a file standing where a folder should be is
    // the block that holds for everyone.
    QTest::newRow("data folder is a file") << QString() << false;
    QTest::newRow("read-only data folder") << QStringLiteral("read-only") << false;
    QTest::newRow("applications folder is a file") << QStringLiteral("applications") << true;
}

void TstRegistration::unwritableDataFolder()
{
    QFETCH(QString, blocked);
    QFETCH(bool, packageWritten);

    if (blocked.isEmpty()) {
        QFile f(m_home);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (blocked == QStringLiteral("read-only")) {
        QVERIFY(QDir().mkpath(m_home));
        QVERIFY(QFile::setPermissions(m_home, QFile::ReadOwner | QFile::ExeOwner));
        QFile probe(m_home + QStringLiteral("/probe"));
        if (probe.open(QIODevice::WriteOnly)) {
            probe.remove();
            QSKIP("this user writes into read-only folders (root)");
        }
    } else {
        QVERIFY(QDir().mkpath(m_home));
        QFile f(m_home + QLatin1Char('/') + blocked);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

    RegisterFileExtensionAssociation(Ext, TypeName, Description, QStringLiteral("/opt/tqm540/tqm540-control"),
                                     0, true);

    QCOMPARE(QFile::exists(m_home + PackagePath), packageWritten);
    QVERIFY(!QFile::exists(m_home + EntryPath));
    // The failure ends the registration: the caches are not rebuilt.
    QVERIFY(waitForAnUpdaterRun());
    QVERIFY(!QFile::exists(m_home + QStringLiteral("/mime/mime.cache")));
}

void TstRegistration::startUpRegistersTheRunningProgram_data()
{
    QTest::addColumn<bool>("writable");
    QTest::newRow("writable data folder") << true;
    QTest::newRow("data folder is a file") << false;
}

// The registration is the start-up step's last action: its log line comes last, and a failure
// leaves the start-up complete with nothing shown.
void TstRegistration::startUpRegistersTheRunningProgram()
{
    QFETCH(bool, writable);
    if (!writable) {
        QFile f(m_home);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QTemporaryDir documents;
    qputenv("TQM540_SHARED_DOCUMENTS", documents.path().toUtf8());

    const std::unique_ptr<TVarnelForm> window = windowOnChosenCard();

    TVarnelForm &form = *window;
    QSignalSpy started(&form, &TVarnelForm::startedUp);
    form.show();
    QVERIFY(started.wait(10000));
    qunsetenv("TQM540_SHARED_DOCUMENTS");
    const QStringList log = form.unit().log().text().split(QLatin1Char('\n'));

    QVERIFY(!log.isEmpty());
    QCOMPARE(log.last(), QStringLiteral("Loading Starting Config"));
    QCOMPARE(log.count(QStringLiteral("Loading Starting Config")), 1);
    QCOMPARE(QFile::exists(m_home + EntryPath), writable);
    if (writable) {
        QCOMPARE(execOf(readAll(m_home + EntryPath)),
                 DesktopExecValue(QCoreApplication::applicationFilePath()));
    }
    // Once the events and timers already due have run: a window shown by a queued call would be up.
    bool eventsRun = false;
    QTimer::singleShot(0, &form, [&eventsRun] { eventsRun = true; });
    QTRY_VERIFY(eventsRun);
    // Widgets inside the relay panel's scene count as top-level too; windows are what is meant.
    for (QWidget *w : QApplication::topLevelWidgets())
        QVERIFY2(w == &form || w->graphicsProxyWidget() || !w->isVisible(),
                 qPrintable(w->objectName() + QStringLiteral(" is shown")));
}

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], "--mime-type-of") == 0) {
        QCoreApplication app(argc, argv);
        const QMimeType type =
            QMimeDatabase().mimeTypeForFile(QString::fromLocal8Bit(argv[2]), QMimeDatabase::MatchExtension);
        std::printf("%s\t%s\n", qPrintable(type.name()), qPrintable(type.comment()));
        return 0;
    }
    QApplication app(argc, argv);
    TstRegistration test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_registration.moc"
