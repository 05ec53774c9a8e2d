#include "hardware/simulatedcard.h"
#include "hardware/systemclock.h"
#include "health/switchhealth.h"
#include "remote/remoteserver.h"
#include "unit/switchunit.h"

#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

// The server inside a program: what the window's user does to it while clients' lines wait.
class TstRemoteServer final : public QObject {
    Q_OBJECT

private slots:
    void userStopsWaitingCloses_data();
    void userStopsWaitingCloses();
};

namespace {

quint64 operationsOfSwitch1(SwitchUnit &unit)
{
    return unit.health().switchCounters(0).operations();
}

} // namespace

void TstRemoteServer::userStopsWaitingCloses_data()
{
    QTest::addColumn<bool>("untick");
    QTest::newRow("remote control turned off") << true;
    QTest::newRow("local control taken") << false;
}

// A client sends twelve closes in one write; after the second has run the user turns remote
// control off, or takes local control: at most the close running then completes, and none of
// the others moves a switch afterwards. Turning it off leaves the unit in local control at once
// (the window hides "Take local control").
void TstRemoteServer::userStopsWaitingCloses()
{
    QFETCH(bool, untick);
    QTemporaryDir folder;
    SystemClock clock;
    SwitchUnit unit(std::make_unique<SimulatedCard>(clock), clock, true);
    unit.setSharedDocumentsFolder(folder.path());
    unit.health().setStorePath(QString());
    unit.startUp();
    RemoteServer server(unit);
    QString error;
    QVERIFY2(server.listen(QHostAddress::LocalHost, 0, error), qPrintable(error));

    QTcpSocket script;
    script.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(script.waitForConnected(5000));
    QByteArray closes;
    for (int i = 0; i < 12; ++i)
        closes += i % 2 ? "ROUT:CLOS (@101)\n" : "ROUT:CLOS (@102)\n";
    script.write(closes);
    QTRY_VERIFY_WITH_TIMEOUT(operationsOfSwitch1(unit) >= 2, 10000);

    if (untick) {
        server.close();
        QCOMPARE(unit.remoteState(), SwitchUnit::RemoteState::Local);
    } else {
        unit.setRemoteState(SwitchUnit::RemoteState::Local);
    }
    const quint64 stopped = operationsOfSwitch1(unit);
    QVERIFY2(stopped < 12,
             "the twelve ran in one turn of the event loop: the user could not act between them");

    // Another client's lines run after whatever was still waiting: twice the same count shows
    // that nothing of the twelve runs any more.
    if (untick)
        QVERIFY(server.listen(QHostAddress::LocalHost, 0, error));
    QTcpSocket other;
    other.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(other.waitForConnected(5000));
    QList<quint64> counts;
    for (int round = 0; round < 2; ++round) {
        other.write("*OPC?\n");
        QTRY_VERIFY_WITH_TIMEOUT(other.canReadLine(), 10000);
        QCOMPARE(other.readLine(), QByteArray("1\n"));
        counts += operationsOfSwitch1(unit);
    }
    QVERIFY2(counts[0] == counts[1] && counts[0] <= stopped + 1,
             qPrintable(QStringLiteral("%1 then %2, %3").arg(stopped).arg(counts[0]).arg(counts[1])));
}

QTEST_GUILESS_MAIN(TstRemoteServer)
#include "tst_remoteserver.moc"
