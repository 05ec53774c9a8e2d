/*
 * Checks how ConfigPaths turns a file path into names and a base folder into configuration paths,
 * and how it picks the base folder itself. The text checks compare strings only, while the folder
 * checks build small trees under a QTemporaryDir and look at what the resolver returns or creates.
 * Most of them pass the environment value as an argument, so the real environment of the machine
 * does not affect them. Qt Test runs the slots in declaration order and feeds a slot from the one
 * with the same name plus _data. The last slot sets a process-wide variable, so its place at the
 * end matters.
 */
#include "config/configpaths.h"
#include "unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

class TstConfigPaths final : public QObject {
    Q_OBJECT

private slots:
    void pathTexts_data();
    void pathTexts();
    void configFolder();
    void sharedDocumentsChoice();
    void sharedFolderPermissions_data();
    void sharedFolderPermissions();
    void environmentWins();
};

void TstConfigPaths::pathTexts_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("withoutExtension");
    QTest::addColumn<QString>("changed");
    QTest::addColumn<QString>("shortForm");

    QTest::newRow("config file") << "/srv/shared-documents/Orvane/TQM540/Bench.RFSwitchConfig"
                                 << "Bench"
                                 << "/srv/shared-documents/Orvane/TQM540/Bench.RFSwitchConfig"
                                 << "Bench (RFSwitchConfig)";
    QTest::newRow("other extension") << "/tmp/Bench.txt"
                                     << "Bench"
                                     << "/tmp/Bench.RFSwitchConfig"
                                     << "Bench (RFSwitchConfig)";
    // The dot belongs to the folder. Cutting at the last dot of the whole path would give
    // "/tmp/a.RFSwitchConfig" here.
    QTest::newRow("no extension, dot in folder") << "/tmp/a.b/Bench"
                                                 << "Bench"
                                                 << "/tmp/a.b/Bench.RFSwitchConfig"
                                                 << "Bench (RFSwitchConfig)";
    // Only the part after the last dot is the extension, so "x.tar.gz" loses "gz" and keeps
    // "x.tar".
    QTest::newRow("two dots") << "/tmp/x.tar.gz"
                              << "x.tar"
                              << "/tmp/x.tar.RFSwitchConfig"
                              << "x.tar (RFSwitchConfig)";
    // A final dot counts as an empty extension: it is replaced, not doubled into
    // "Bench..RFSwitchConfig".
    QTest::newRow("trailing dot") << "/tmp/Bench."
                                  << "Bench"
                                  << "/tmp/Bench.RFSwitchConfig"
                                  << "Bench (RFSwitchConfig)";
    QTest::newRow("bare name") << "Bench"
                               << "Bench"
                               << "Bench.RFSwitchConfig"
                               << "Bench (RFSwitchConfig)";
    // Empty input is not an error. The extension and the bracketed suffix are still added, which
    // leaves a leading dot and a leading space.
    QTest::newRow("empty") << ""
                           << ""
                           << ".RFSwitchConfig"
                           << " (RFSwitchConfig)";
}

void TstConfigPaths::pathTexts()
{
    QFETCH(QString, path);
    QFETCH(QString, withoutExtension);
    QFETCH(QString, changed);
    QFETCH(QString, shortForm);
    QCOMPARE(ConfigPaths::fileNameWithoutExtension(path), withoutExtension);
    // The new extension is passed without its dot; the function adds it.
    QCOMPARE(ConfigPaths::changeExtension(path, QStringLiteral("RFSwitchConfig")), changed);
    QCOMPARE(ConfigPaths::shortForm(path), shortForm);
}

void TstConfigPaths::configFolder()
{
    // The result ends in a slash, so a file name can be appended directly.
    QCOMPARE(ConfigPaths::configFolder(QStringLiteral("/srv/shared-documents")),
             QStringLiteral("/srv/shared-documents/Orvane/TQM540/"));
    QCOMPARE(ConfigPaths::defaultConfigFile(QStringLiteral("/home/u/Documents")),
             QStringLiteral("/home/u/Documents/Orvane/TQM540/Default.RFSwitchConfig"));
    // No folder found: the path starts at the root, as the program has always done.
    QCOMPARE(ConfigPaths::defaultConfigFile(QString()),
             QStringLiteral("/Orvane/TQM540/Default.RFSwitchConfig"));
    // A base that already ends in a slash must not yield "//Orvane".
    QCOMPARE(ConfigPaths::configFolder(QStringLiteral("/")), QStringLiteral("/Orvane/TQM540/"));
}

// Without the variable: the machine folder when it is, or can be made, a writable folder; else
// the user's documents.
void TstConfigPaths::sharedDocumentsChoice()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString user = dir.filePath(QStringLiteral("Documents"));

    const QString existing = dir.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkdir(existing));
    // The slash added to the argument is missing from the expected result: the folder comes back
    // without it.
    QCOMPARE(ConfigPaths::resolveSharedDocumentsFolder(QString(), existing + QLatin1Char('/'), user),
             existing);

    // The parent "srv" does not exist either, so the resolver has to make two levels.
    const QString creatable = dir.filePath(QStringLiteral("srv/shared-documents"));
    QCOMPARE(ConfigPaths::resolveSharedDocumentsFolder(QString(), creatable, user), creatable);
    QVERIFY(QFileInfo(creatable).isDir());

    // A regular file stands where the folder would be made: it cannot be one.
    const QString blocker = dir.filePath(QStringLiteral("file"));
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QCOMPARE(ConfigPaths::resolveSharedDocumentsFolder(QString(), blocker, user), user);
    QCOMPARE(ConfigPaths::resolveSharedDocumentsFolder(QString(), blocker + QStringLiteral("/sub"), user),
             user);
    // With neither folder usable the answer is an empty string, which configFolder turns into a
    // path at the root.
    QCOMPARE(ConfigPaths::resolveSharedDocumentsFolder(QString(), blocker, QString()), QString());
}

// The bench's set-up: a machine folder only root may write, holding the group's writable
// configuration folder. A user who may write the configuration folder (a member of the group)
// shares it; any other user falls back to the own documents folder, and is told so.
void TstConfigPaths::sharedFolderPermissions_data()
{
    // Modes are octal permission bits, held as int so that -1 fits.
    QTest::addColumn<int>("machineMode");
    QTest::addColumn<int>("configMode"); // -1: no configuration folder yet
    QTest::addColumn<bool>("shared");

    // The machine folder's own write bit matters only when something must be created in it; here
    // the configuration folder already exists.
    QTest::newRow("group's folder in root's folder") << 0555 << 0777 << true;
    QTest::newRow("configuration folder read-only") << 0777 << 0555 << false;
    QTest::newRow("no configuration folder, machine folder writable") << 0777 << -1 << true;
    QTest::newRow("no configuration folder, machine folder read-only") << 0555 << -1 << false;
}

void TstConfigPaths::sharedFolderPermissions()
{
    QFETCH(int, machineMode);
    QFETCH(int, configMode);
    QFETCH(bool, shared);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // QTemporaryDir makes its folder accessible to the owner only. Another user needs the search
    // bit to reach anything below it.
    QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString machine = dir.filePath(QStringLiteral("srv"));
    const QString user = dir.filePath(QStringLiteral("Documents"));
    const QString config = ConfigPaths::configFolder(machine);
    QVERIFY(QDir().mkpath(configMode < 0 ? machine : config));
    if (configMode >= 0) {
        // chmod sets the exact bits, whereas the mode given by mkpath depends on the umask.
        QCOMPARE(::chmod(QFile::encodeName(config).constData(), mode_t(configMode)), 0);
        // With the middle folder closed to writing, the outcome rests on the configuration
        // folder's own mode.
        QCOMPARE(::chmod(QFile::encodeName(machine + QStringLiteral("/Orvane")).constData(), 0555), 0);
    }
    QCOMPARE(::chmod(QFile::encodeName(machine).constData(), mode_t(machineMode)), 0);

    ConfigPaths::SharedDocuments result;
    {
        // Root ignores write bits, so under root the read-only rows would look writable. The block
        // ends this object's life before the modes are changed back.
        const ActAsUnprivilegedUser unprivileged;
        result = ConfigPaths::resolveSharedDocuments(QString(), machine, user);
    }
    // Writable again, so that the temporary folder can be removed.
    for (const QString &folder : {machine, machine + QStringLiteral("/Orvane")})
        ::chmod(QFile::encodeName(folder).constData(), 0755);

    if (shared) {
        QCOMPARE(result.folder, machine);
        QCOMPARE(result.source, ConfigPaths::SharedDocumentsSource::Machine);
        QCOMPARE(result.fallbackNotice, QString());
    } else {
        QCOMPARE(result.folder, user);
        QCOMPARE(result.source, ConfigPaths::SharedDocumentsSource::UserDocuments);
        // The notice is compared word for word, so a change of wording in the resolver must be
        // made here too.
        QCOMPARE(result.fallbackNotice,
                 QStringLiteral("The shared configuration folder %1/Orvane/TQM540/ cannot be written (is "
                                "this user in the group tqm540?): configurations are kept in "
                                "%2/Orvane/TQM540/, which only this user sees")
                     .arg(machine, user));
    }
}

void TstConfigPaths::environmentWins()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Both trailing slashes go, and the value wins although the machine folder given is an
    // existing, writable one.
    QCOMPARE(ConfigPaths::resolveSharedDocumentsFolder(QStringLiteral("/data/docs//"), dir.path(), QString()),
             QStringLiteral("/data/docs"));
    const ConfigPaths::SharedDocuments fromEnvironment = ConfigPaths::resolveSharedDocuments(
        QStringLiteral("/data/docs"), QStringLiteral("/nonexistent/x"), QString());
    QCOMPARE(fromEnvironment.source, ConfigPaths::SharedDocumentsSource::Environment);
    QCOMPARE(fromEnvironment.fallbackNotice, QString());

    // sharedDocumentsFolder takes no argument, so the value has to come through the process
    // environment.
    qputenv("TQM540_SHARED_DOCUMENTS", dir.path().toUtf8());
    QCOMPARE(ConfigPaths::sharedDocumentsFolder(), dir.path());
}

// Runs with a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TstConfigPaths)
#include "tst_configpaths.moc"
