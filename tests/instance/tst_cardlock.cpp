#include "instance/cardlock.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The holder's side of a hand-over in this process; the second start is tqm540-server, run as
// the user runs it, on the same lock folder.
class TestCardLock : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void handOverTakenOrRefused_data();
    void handOverTakenOrRefused();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_savedLockDir;
};

void TestCardLock::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_savedLockDir = qgetenv("TQM540_LOCK_DIR");
    qputenv("TQM540_LOCK_DIR", m_dir->path().toUtf8());
}

void TestCardLock::cleanup()
{
    qputenv("TQM540_LOCK_DIR", m_savedLockDir);
    m_dir.reset();
}

void TestCardLock::handOverTakenOrRefused_data()
{
    QTest::addColumn<QString>("refusal"); // the holder's answer; empty: it takes the file
    QTest::addColumn<int>("exitCode");
    // The second start is the server, which listens nowhere once its file is taken.
    QTest::newRow("taken") << QString() << int(CardLock::ExitHandedOver);
    QTest::newRow("refused") << QStringLiteral("a remote client has locked the window")
                             << int(CardLock::ExitRefused);
}

// A holder that will not open the file now (its window locked out by a remote client) says why,
// and the second start ends with an error instead of passing for a success.
void TestCardLock::handOverTakenOrRefused()
{
    QFETCH(QString, refusal);
    QFETCH(int, exitCode);
    CardLock holder;
    QCOMPARE(holder.acquire(QString()), CardLock::Outcome::Acquired);
    QStringList asked;
    holder.setOpenFilter([&](const QString &file) {
        asked << file;
        return refusal;
    });
    QSignalSpy opened(&holder, &CardLock::openRequested);

    const QString file = m_dir->filePath(QStringLiteral("Bench.RFSwitchConfig"));
    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TQM540_LOCK_DIR"), m_dir->path());
    env.remove(QStringLiteral("TQM540_CARD")); // the simulated card takes no lock
    env.remove(QStringLiteral("TQM540_CARD_LIBRARY"));
    second.setProcessEnvironment(env);
    QSignalSpy finished(&second, &QProcess::finished);
    second.start(QStringLiteral(TQM540_SERVER),
                 {QStringLiteral("--card-library"), QStringLiteral("/nonexistent/libOstrel.so"), file});
    // This event loop answers the hand-over while the second start waits for it.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
    QCOMPARE(second.exitCode(), exitCode);
    QCOMPARE(asked, QStringList{file});
    QCOMPARE(opened.count(), refusal.isEmpty() ? 1 : 0);
    const QString said = QString::fromUtf8(second.readAllStandardError());
    if (!refusal.isEmpty())
        QVERIFY2(said.contains(QStringLiteral("did not open %1: %2").arg(file, refusal)), qPrintable(said));
}

QTEST_GUILESS_MAIN(TestCardLock)
#include "tst_cardlock.moc"
