#include "web/webpassword.h"
#include "web/websession.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The password file and the sessions behind the web page's login; the HTTP side is web_page.py's.
class TstWebLogin final : public QObject {
    Q_OBJECT

private slots:
    void passwordChecks();
    void foreignFilesLetNobodyIn_data();
    void foreignFilesLetNobodyIn();
    void sessionsExpireAndMakeRoom();
    void loginDelayGrowsAndIsForgotten();
    void checksOfAllAddressesAreRationed();
};

void TstWebLogin::passwordChecks()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state/tqm540/web-password"));
    QCOMPARE(WebPassword::check(path, "anything"), WebPassword::Check::NotSet);
    QString error;
    QVERIFY2(WebPassword::set(path, "bench ä", error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    QVERIFY2(stored.startsWith("$y$") && stored.endsWith('\n') && !stored.contains("bench"),
             stored.constData());
    // Owner, group and others (Qt's "User" bits are whoever runs the test).
    const QFileDevice::Permissions mode = file.permissions() & QFileDevice::Permissions(0x7077);
    QCOMPARE(mode, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    QCOMPARE(WebPassword::check(path, "bench ä"), WebPassword::Check::Right);
    QCOMPARE(WebPassword::check(path, "bench a"), WebPassword::Check::Wrong);
    QCOMPARE(WebPassword::check(path, "bench ä\n"), WebPassword::Check::Wrong);
    QCOMPARE(WebPassword::check(path, ""), WebPassword::Check::Wrong);
    // A new salt each time: the same password stored twice gives two hashes.
    QVERIFY(WebPassword::set(path, "bench ä", error));
    QFile again(path);
    QVERIFY(again.open(QIODevice::ReadOnly));
    QVERIFY(again.readAll() != stored);
    QVERIFY(!WebPassword::set(path, "", error));
    QCOMPARE(WebPassword::check(path, "bench ä"), WebPassword::Check::Right);
}

void TstWebLogin::foreignFilesLetNobodyIn_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("the password itself") << QByteArray("secret\n");
    // crypt() of an empty setting, or a DES one, must not become a way in.
    QTest::newRow("DES") << QByteArray("abJnggxhB/yWI\n");
    QTest::newRow("two lines") << QByteArray("$y$j9T$a$b\n$y$j9T$c$d\n");
    QTest::newRow("yescrypt prefix only") << QByteArray("$y$\n");
}

void TstWebLogin::foreignFilesLetNobodyIn()
{
    QFETCH(QByteArray, contents);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("web-password"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
    file.close();
    for (const QByteArray &guess : {QByteArray("secret"), QByteArray("ab"), QByteArray(), QByteArray("$y$")})
        QVERIFY(WebPassword::check(path, guess) != WebPassword::Check::Right);
}

void TstWebLogin::sessionsExpireAndMakeRoom()
{
    WebSessions sessions;
    int dropped = -1;
    WebSessions::Session &first = sessions.open(QStringLiteral("192.0.2.1"), 1000, dropped);
    QCOMPARE(dropped, 0);
    first.link = 7;
    const QByteArray id = first.id;
    QCOMPARE(id.size(), 32);
    QVERIFY(first.csrf != id && first.csrf.size() == 32);
    const qint64 end = 1000 + WebSessions::SessionSeconds * 1000;
    QVERIFY(sessions.find(id, end - 1));
    int expired = 0;
    QVERIFY(!sessions.find(id, end, &expired));
    QCOMPARE(expired, 7);
    QVERIFY(!sessions.find(id, 0)); // gone, not only expired

    // The oldest goes when the table is full, its link handed back to be closed.
    QByteArray oldest;
    for (int i = 0; i < WebSessions::MaxSessions; ++i) {
        WebSessions::Session &s = sessions.open(QStringLiteral("192.0.2.2"), 2000 + i, dropped);
        QCOMPARE(dropped, 0);
        s.link = 100 + i;
        if (i == 0)
            oldest = s.id;
    }
    WebSessions::Session &late = sessions.open(QStringLiteral("192.0.2.3"), 9000, dropped);
    QCOMPARE(dropped, 100);
    QVERIFY(!sessions.find(oldest, 9000));
    QVERIFY(sessions.find(late.id, 9000));
    QCOMPARE(sessions.all().size(), WebSessions::MaxSessions);
}

void TstWebLogin::loginDelayGrowsAndIsForgotten()
{
    WebSessions sessions;
    const QString peer = QStringLiteral("192.0.2.9");
    const qint64 start = WebSessions::ForgetMs * 2;
    QCOMPARE(sessions.loginDelayMs(peer, start), 0);
    QList<qint64> delays;
    for (int i = 0; i < 8; ++i)
        delays.append(sessions.failed(peer, start + i));
    QCOMPARE(delays, (QList<qint64>{500, 1000, 2000, 4000, 8000, 16000, 30000, 30000}));
    QCOMPARE(sessions.loginDelayMs(peer, start + 8), 30000);
    QCOMPARE(sessions.loginDelayMs(QStringLiteral("192.0.2.10"), start + 8), 0); // per address
    // A quarter of an hour without a failure forgets them; so does a right password.
    QCOMPARE(sessions.loginDelayMs(peer, start + 7 + WebSessions::ForgetMs + 1), 0);
    QCOMPARE(sessions.failed(peer, start + 7 + WebSessions::ForgetMs + 1), 500);
    sessions.succeeded(peer);
    QCOMPARE(sessions.loginDelayMs(peer, start + 7 + WebSessions::ForgetMs + 2), 0);
}

void TstWebLogin::checksOfAllAddressesAreRationed()
{
    WebSessions sessions;
    const qint64 start = 5000;
    qint64 wait = -1;
    for (int i = 0; i < WebSessions::FailureBurst; ++i)
        QVERIFY(sessions.takeCheckToken(start + i, wait));
    QVERIFY(!sessions.takeCheckToken(start + 10, wait));
    // The bucket was full until the first token went: the next comes FailureRefillMs after it.
    QCOMPARE(wait, WebSessions::FailureRefillMs - 10);
    QVERIFY(!sessions.takeCheckToken(start + WebSessions::FailureRefillMs - 1, wait));
    QCOMPARE(wait, 1);
    QVERIFY(sessions.takeCheckToken(start + WebSessions::FailureRefillMs, wait));
    QVERIFY(!sessions.takeCheckToken(start + WebSessions::FailureRefillMs, wait));
    // A right password gives its token back.
    sessions.returnCheckToken();
    QVERIFY(sessions.takeCheckToken(start + WebSessions::FailureRefillMs, wait));
    // A long quiet time fills the bucket, and no further.
    const qint64 later = start + 100 * WebSessions::FailureRefillMs;
    for (int i = 0; i < WebSessions::FailureBurst; ++i)
        QVERIFY(sessions.takeCheckToken(later, wait));
    QVERIFY(!sessions.takeCheckToken(later, wait));
}

QTEST_GUILESS_MAIN(TstWebLogin)
#include "tst_weblogin.moc"
