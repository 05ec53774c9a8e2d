#include "base/logstore.h"
#include "hardware/manualclock.h"
#include "hardware/simulatedcard.h"
#include "hardware/switchcontroller.h"
#include "hardware/systemclock.h"
#include "health/switchhealth.h"
#include "remote/remoteinstrument.h"
#include "remote/remoteserver.h"
#include "unit/switchunit.h"

#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <thread>
#include <unistd.h>

// The server inside a program: what the window's user does to it while clients' lines wait.
class TstRemoteServer final : public QObject {
    Q_OBJECT

private slots:
    void listenAddress_data();
    void listenAddress();
    void userStopsWaitingCloses_data();
    void userStopsWaitingCloses();
    void switchingTimeHoldsOpc();
    void queriesAnswerDuringAMove();
    void errorsLeftAreHandedOnBriefly_data();
    void errorsLeftAreHandedOnBriefly();
    void aLockOutIsItsOwnersToEnd();
    void storeNeverFollowsASwappedLink();
};

namespace {

quint64 operationsOfSwitch1(SwitchUnit &unit)
{
    return unit.health().switchCounters(0).operations();
}

// A client connected to the server's port; false when it did not connect.
bool connectTo(QTcpSocket &socket, quint16 port)
{
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(5000);
}

// Most tests here: the unit in a folder of its own, no health store, after its start-up step.
void startUp(SwitchUnit &unit, const QTemporaryDir &folder)
{
    unit.setSharedDocumentsFolder(folder.path());
    unit.health().setStorePath(QString());
    unit.startUp();
}

// A simulated unit on a clock moved by hand, after its start-up step, and its remote control.
struct ManualRig {
    QTemporaryDir folder;
    ManualClock clock;
    SwitchUnit unit{std::make_unique<SimulatedCard>(clock), clock, true};
    RemoteServer server{unit};
    ManualRig() { startUp(unit, folder); }
    bool listen(const QHostAddress &address)
    {
        QString error;
        return server.listen(address, 0, error);
    }
};

} // namespace

// --listen and --http as the user writes them, an address alone on the option's default port.
void TstRemoteServer::listenAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address"); // empty: refused
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("error");
    QTest::newRow("port") << "5025" << "127.0.0.1" << 5025 << "";
    QTest::newRow("any port") << " 0 " << "127.0.0.1" << 0 << "";
    QTest::newRow("address and port") << "0.0.0.0:6000" << "0.0.0.0" << 6000 << "";
    QTest::newRow("localhost") << "localhost:6000" << "127.0.0.1" << 6000 << "";
    QTest::newRow("IPv4 alone") << "192.0.2.7" << "192.0.2.7" << 7000 << "";
    QTest::newRow("IPv6 and port") << "[::1]:6000" << "::1" << 6000 << "";
    QTest::newRow("IPv6 alone") << "[::1]" << "::1" << 7000 << "";
    QTest::newRow("IPv6 any") << "[::]" << "::" << 7000 << "";
    QTest::newRow("empty") << "" << "" << 0 << "an empty address: give [address:]port, such as 7000";
    QTest::newRow("blanks") << "  " << "" << 0 << "an empty address";
    // Without brackets the port cannot be told from the address ("::1:5025" is an address too).
    QTest::newRow("IPv6 without brackets")
        << "::1" << "" << 0 << "\"::1\": an IPv6 address goes in brackets, as [::1]:7000";
    QTest::newRow("IPv6 and port without brackets") << "::1:6000" << "" << 0 << "goes in brackets";
    QTest::newRow("bracket not closed") << "[::1" << "" << 0 << "\"[::1\" has no \"]\" after its address";
    QTest::newRow("bracket, no colon") << "[::1]6000" << "" << 0 << "after \"]\" come \":\" and the port";
    QTest::newRow("empty port") << "[::1]:" << "" << 0 << "\"\" is no port (0 to 65535)";
    QTest::newRow("port too high") << "65536" << "" << 0 << "\"65536\" is no port (0 to 65535)";
    QTest::newRow("port not a number") << "127.0.0.1:http" << "" << 0 << "\"http\" is no port";
    QTest::newRow("host name") << "bench:6000" << "" << 0 << "\"bench\" is no IP address";
    QTest::newRow("neither") << "50x5" << "" << 0
                             << "\"50x5\" is neither a port (0 to 65535) nor an IP address";
}

void TstRemoteServer::listenAddress()
{
    QFETCH(QString, text);
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(QString, error);
    QHostAddress gotAddress;
    quint16 gotPort = 1;
    QString why;
    const bool ok = RemoteServer::parseListenAddress(text, 7000, gotAddress, gotPort, why);
    QCOMPARE(ok, !address.isEmpty());
    if (ok) {
        QCOMPARE(gotAddress, QHostAddress(address));
        QCOMPARE(int(gotPort), port);
    } else {
        QVERIFY2(why.contains(error), qPrintable(why));
    }
}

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
    startUp(unit, folder);
    RemoteServer server(unit);
    QString error;
    QVERIFY2(server.listen(QHostAddress::LocalHost, 0, error), qPrintable(error));

    QTcpSocket script;
    QVERIFY(connectTo(script, server.port()));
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
    QVERIFY(connectTo(other, server.port()));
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

// A simulated switching time, on a clock moved by hand: the close's line, and its *OPC?, wait
// while the feedback still shows the old input, without holding the event loop, and complete once
// the switch arrives, with no error.
void TstRemoteServer::switchingTimeHoldsOpc()
{
    QTemporaryDir folder;
    ManualClock clock;
    SwitchUnit unit(std::make_unique<SimulatedCard>(clock), clock, true);
    startUp(unit, folder);
    RemoteInstrument instrument(unit);
    auto status = std::make_shared<ScpiStatus>();
    std::optional<QByteArray> answers;
    const auto run = [&](const QByteArray &line) {
        answers.reset();
        instrument.runLine(line, {Origin::Kind::Scpi, 1, QStringLiteral("test")}, status, 1 << 20,
                           [&answers](const QByteArray &got, bool) { answers = got; });
    };
    run("SIM:TIME:SWIT 400;SWIT?");
    QCOMPARE(answers.value_or("(none)"), QByteArray("400"));

    // Every wait of the close is on the unit's clock: its pulse, the wait after it and the
    // confirmation's reads.
    clock.holdTimedCalls(true);
    run("ROUT:CLOS (@102);*OPC?");
    const qsizetype lines = unit.log().lineCount();
    clock.advance(150);                          // the coil's pulse and the wait after it
    QTRY_VERIFY(unit.log().lineCount() > lines); // a confirmation poll has read the feedback since
    clock.advance(100);
    QVERIFY(!answers);
    const std::array<bool, 4> atInput1{true, false, false, false};
    QVERIFY(unit.readContacts(0) == atInput1);

    clock.advance(400); // the switch arrives at 400 ms, the next read finds it
    QTRY_VERIFY(answers);
    QCOMPARE(*answers, QByteArray("1"));
    QVERIFY(status->errors.isEmpty());
}

// While one client's close drives its switch (its coil held on, on a clock moved by hand),
// another client's *IDN? answers, where it once waited for the move and its confirmation. That
// client's query of the switch, sent with it, still waits for the close and finds the switch
// moved; the close answers its *OPC? only once the switch is confirmed at its new input.
void TstRemoteServer::queriesAnswerDuringAMove()
{
    QTemporaryDir folder;
    ManualClock clock;
    auto card = std::make_unique<SimulatedCard>(clock);
    SimulatedCard &sim = *card;
    SwitchUnit unit(std::move(card), clock, true);
    startUp(unit, folder);
    QVERIFY(unit.options().bPulseRelays);
    clock.holdTimedCalls(true);
    RemoteServer server(unit);
    QString error;
    QVERIFY2(server.listen(QHostAddress::LocalHost, 0, error), qPrintable(error));
    QTcpSocket mover;
    QTcpSocket asker;
    for (QTcpSocket *socket : {&mover, &asker}) {
        QVERIFY(connectTo(*socket, server.port()));
    }
    const int coil = unit.relay(0).RelayPosition[ilBottom].ControlBit; // input 2 of switch 1

    mover.write("ROUT:CLOS (@102);*OPC?\n");
    QTRY_VERIFY2(sim.coilEnergised(coil), "the close ran its pulse within one turn of the event loop");
    asker.write("*IDN?\nSTAT:OPER:COND?\nROUT:CLOS? (@102)\n");
    QTRY_VERIFY(asker.canReadLine());
    QVERIFY(asker.readLine().startsWith("Orvane,TQM540,"));
    // The operation condition says that the unit is moving (256), where the query once waited for
    // the move it would report.
    QTRY_VERIFY(asker.canReadLine());
    QCOMPARE(asker.readLine(), QByteArray("256\n"));
    QVERIFY(sim.coilEnergised(coil));
    QVERIFY(!mover.canReadLine());

    clock.advance(SwitchController::PulseMs + SwitchController::AfterPulseMs);
    QVERIFY(!sim.coilEnergised(coil));
    QTRY_VERIFY(mover.canReadLine());
    QCOMPARE(mover.readLine(), QByteArray("1\n"));
    QVERIFY(unit.relay(0).bReadbackCorrectly);
    QCOMPARE(unit.relay(0).SelPosition, ilBottom);
    QCOMPARE(unit.relay(0).ActualPosition, ilBottom);
    QTRY_VERIFY(asker.canReadLine());
    QCOMPARE(asker.readLine(), QByteArray("1\n"));
    QCOMPARE(sim.coilSafetyViolations(), QStringList());
}

void TstRemoteServer::errorsLeftAreHandedOnBriefly_data()
{
    QTest::addColumn<int>("afterMs");
    QTest::addColumn<QString>("from");
    QTest::addColumn<bool>("handedOn");
    // lxi-tools opens a connection for each command and asks for the errors on the next.
    QTest::newRow("the same address at once") << 0 << "127.0.0.1" << true;
    QTest::newRow("the same address within the hand-over")
        << RemoteServer::LeftErrorsMs << "127.0.0.1" << true;
    // A script that comes later, or from elsewhere, never reads another program's errors.
    QTest::newRow("the same address, later") << RemoteServer::LeftErrorsMs + 1 << "127.0.0.1" << false;
    QTest::newRow("another address at once") << 0 << "127.0.0.2" << false;
}

void TstRemoteServer::errorsLeftAreHandedOnBriefly()
{
    QFETCH(int, afterMs);
    QFETCH(QString, from);
    QFETCH(bool, handedOn);
    ManualRig rig;
    QVERIFY(rig.listen(QHostAddress::Any));
    ManualClock &clock = rig.clock;
    RemoteServer &server = rig.server;
    {
        QTcpSocket leaving;
        QVERIFY(connectTo(leaving, server.port()));
        leaving.write("ROUT:CLOS (@107)\n"); // -221, left in the queue
        leaving.write("*OPC?\n");
        QTRY_VERIFY(leaving.canReadLine());
        leaving.disconnectFromHost();
    }
    QTRY_COMPARE(server.clientCount(), 0);
    clock.advance(afterMs);
    QTcpSocket next;
    next.bind(QHostAddress(from));
    next.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(next.waitForConnected(5000));
    next.write("SYST:ERR?\n");
    QTRY_VERIFY(next.canReadLine());
    const QByteArray answer = next.readLine().trimmed();
    QVERIFY2(answer.startsWith(handedOn ? "-2" : "0,"), answer.constData());
}

// Another member of the bench's group swaps a configuration in the shared folder for a symbolic
// link to a file of the user who runs the program, and back, as fast as it can, while a script
// stores over that name: no store writes through the link. The swaps are two renames each, so
// the name always stands for one or the other. Bounded by the stores' count; the swapping also
// stops after a minute.
void TstRemoteServer::storeNeverFollowsASwappedLink()
{
    QTemporaryDir folder;
    ManualClock clock;
    SwitchUnit unit(std::make_unique<SimulatedCard>(clock), clock, true);
    startUp(unit, folder);
    RemoteInstrument instrument(unit);
    auto status = std::make_shared<ScpiStatus>();

    const QByteArray own = "[Private]\r\nToken=the user's own\r\n";
    const QString outside = folder.filePath(QStringLiteral("private.ini"));
    {
        QFile file(outside);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(own), own.size());
    }
    const QString config = unit.configFolder();
    const QByteArray nameBytes = QFile::encodeName(config + QStringLiteral("race.RFSwitchConfig"));
    const QByteArray linkBytes = QFile::encodeName(config + QStringLiteral("race.link"));
    const QByteArray plainBytes = QFile::encodeName(config + QStringLiteral("race.plain"));
    const QByteArray outsideBytes = QFile::encodeName(outside);

    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        const QByteArray theirs = "[Relay 1]\r\nRelayLabel=theirs\r\n";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!stop && std::chrono::steady_clock::now() < deadline) {
            if (::symlink(outsideBytes.constData(), linkBytes.constData()) == 0)
                (void)::rename(linkBytes.constData(), nameBytes.constData());
            const int fd = ::open(plainBytes.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
            if (fd >= 0) {
                (void)!::write(fd, theirs.constData(), size_t(theirs.size()));
                ::close(fd);
                (void)::rename(plainBytes.constData(), nameBytes.constData());
            }
            ++swaps;
        }
    });
    while (swaps == 0) // the first swap is made
        std::this_thread::yield();

    constexpr int Stores = 500;
    const int swapsBefore = swaps;
    int overwritten = 0;
    for (int i = 0; i < Stores; ++i) {
        instrument.runLine("MMEM:STOR:STAT \"race\"", {Origin::Kind::Scpi, 1, QStringLiteral("test")}, status,
                           1 << 20, [](const QByteArray &, bool) {});
        status->errors.clear();
        QFile file(outside);
        if (file.open(QIODevice::ReadWrite) && file.readAll() != own) {
            ++overwritten;
            file.resize(0);
            file.seek(0);
            file.write(own);
        }
    }
    const int swapsDuring = swaps - swapsBefore;
    stop = true;
    swapper.join();

    QVERIFY2(swapsDuring > 0, "the name was not swapped while the stores ran");
    QVERIFY2(overwritten == 0, qPrintable(QStringLiteral("%1 of %2 stores (%3 swaps) wrote through the link")
                                              .arg(overwritten)
                                              .arg(Stores)
                                              .arg(swapsDuring)));
}

// One client locks local control out; another client's *RST leaves the lock-out (it once ended
// it, with no log line naming who); the owner's *RST ends it, logged with its address, and so does
// the owner leaving.
void TstRemoteServer::aLockOutIsItsOwnersToEnd()
{
    ManualRig rig;
    QVERIFY(rig.listen(QHostAddress::LocalHost));
    SwitchUnit &unit = rig.unit;
    RemoteServer &server = rig.server;
    QTcpSocket owner;
    QTcpSocket other;
    for (QTcpSocket *socket : {&owner, &other}) {
        QVERIFY(connectTo(*socket, server.port()));
    }
    const auto ask = [](QTcpSocket &socket, const QByteArray &line) {
        socket.write(line + '\n');
        if (!QTest::qWaitFor([&socket] { return socket.canReadLine(); }, 5000))
            return QByteArray("(no answer)");
        return socket.readLine().trimmed();
    };
    QCOMPARE(ask(owner, "SYST:RWL;*OPC?"), QByteArray("1"));
    QCOMPARE(unit.remoteState(), SwitchUnit::RemoteState::RwLock);
    QCOMPARE(ask(other, "*RST;*OPC?"), QByteArray("1"));
    QCOMPARE(unit.remoteState(), SwitchUnit::RemoteState::RwLock);
    QCOMPARE(ask(owner, "*RST;*OPC?"), QByteArray("1"));
    QCOMPARE(unit.remoteState(), SwitchUnit::RemoteState::Remote);
    QStringList lines;
    for (qsizetype i = 0; i < unit.log().lineCount(); ++i)
        lines += unit.log().line(i);
    QVERIFY2(lines.filter(QStringLiteral("*RST ends its lock-out of local control")).size() == 1,
             qPrintable(lines.join(u'\n')));

    QCOMPARE(ask(owner, "SYST:RWL;*OPC?"), QByteArray("1"));
    owner.disconnectFromHost();
    QTRY_COMPARE(unit.remoteState(), SwitchUnit::RemoteState::Remote);
}

QTEST_GUILESS_MAIN(TstRemoteServer)
#include "tst_remoteserver.moc"
