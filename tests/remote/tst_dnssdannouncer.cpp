#include "remote/dnssdannouncer.h"

#include <QTest>

// The instance name is one DNS label: at most 63 bytes, cut between characters, never inside one.
class TstDnsSdAnnouncer final : public QObject {
    Q_OBJECT

private slots:
    void instanceName_data();
    void instanceName();
};

void TstDnsSdAnnouncer::instanceName_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("short") << QByteArray("rack-7") << QByteArray("Orvane TQM540 rack-7");
    const QByteArray long49(49, 'h'); // 14 + 49 = 63
    QTest::newRow("exactly 63 bytes") << long49 << QByteArray("Orvane TQM540 ") + long49;
    QTest::newRow("longer: cut") << long49 + "xyz" << QByteArray("Orvane TQM540 ") + long49;
    // "é" is two bytes: the one that would end at byte 64 is left out whole.
    const QByteArray e = QByteArray("\xc3\xa9");
    QTest::newRow("not inside a character")
        << QByteArray(48, 'h') + e << QByteArray("Orvane TQM540 ") + QByteArray(48, 'h');
    QTest::newRow("a character that fits")
        << QByteArray(47, 'h') + e << QByteArray("Orvane TQM540 ") + QByteArray(47, 'h') + e;
}

void TstDnsSdAnnouncer::instanceName()
{
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, name);
    const QByteArray got = DnsSdAnnouncer::instanceName(host);
    QCOMPARE(got, name);
    QVERIFY(got.size() <= DnsSdAnnouncer::MaxNameBytes);
    QVERIFY(QString::fromUtf8(got).toUtf8() == got); // still valid UTF-8
}

QTEST_GUILESS_MAIN(TstDnsSdAnnouncer)
#include "tst_dnssdannouncer.moc"
