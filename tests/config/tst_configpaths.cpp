#include "config/configpaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

class TstConfigPaths final : public QObject {
    Q_OBJECT

private slots:
    void pathTexts_data();
    void pathTexts();
    void configFolder();
    void sharedDocumentsChoice();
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
    QTest::newRow("no extension, dot in folder") << "/tmp/a.b/Bench"
                                                 << "Bench"
                                                 << "/tmp/a.b/Bench.RFSwitchConfig"
                                                 << "Bench (RFSwitchConfig)";
    QTest::newRow("two dots") << "/tmp/x.tar.gz"
                              << "x.tar"
                              << "/tmp/x.tar.RFSwitchConfig"
                              << "x.tar (RFSwitchConfig)";
    QTest::newRow("trailing dot") << "/tmp/Bench."
                                  << "Bench"
                                  << "/tmp/Bench.RFSwitchConfig"
                                  << "Bench (RFSwitchConfig)";
    QTest::newRow("bare name") << "Bench"
                               << "Bench"
                               << "Bench.RFSwitchConfig"
                               << "Bench (RFSwitchConfig)";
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
    QCOMPARE(ConfigPaths::changeExtension(path, QStringLiteral("RFSwitchConfig")), changed);
    QCOMPARE(ConfigPaths::shortForm(path), shortForm);
}

void TstConfigPaths::configFolder()
{
    QCOMPARE(ConfigPaths::configFolder(QStringLiteral("/srv/shared-documents")),
             QStringLiteral("/srv/shared-documents/Orvane/TQM540/"));
    QCOMPARE(ConfigPaths::defaultConfigFile(QStringLiteral("/home/u/Documents")),
             QStringLiteral("/home/u/Documents/Orvane/TQM540/Default.RFSwitchConfig"));
    // No folder found: the path starts at the root, as the program has always done.
    QCOMPARE(ConfigPaths::defaultConfigFile(QString()),
             QStringLiteral("/Orvane/TQM540/Default.RFSwitchConfig"));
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
    QCOMPARE(ConfigPaths::resolveSharedDocumentsFolder(QString(), existing + QLatin1Char('/'), user),
             existing);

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
    QCOMPARE(ConfigPaths::resolveSharedDocumentsFolder(QString(), blocker, QString()), QString());
}

void TstConfigPaths::environmentWins()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QCOMPARE(ConfigPaths::resolveSharedDocumentsFolder(QStringLiteral("/data/docs//"), dir.path(), QString()),
             QStringLiteral("/data/docs"));

    qputenv("TQM540_SHARED_DOCUMENTS", dir.path().toUtf8());
    QCOMPARE(ConfigPaths::sharedDocumentsFolder(), dir.path());
}

QTEST_GUILESS_MAIN(TstConfigPaths)
#include "tst_configpaths.moc"
