#include "base/logstore.h"
#include "base/switchoptions.h"
#include "hardware/manualclock.h"
#include "hardware/simulatedcard.h"
#include "hardware/switchcontroller.h"
#include "recordingcard.h"
#include "support/followedrelays.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <ctime>
#include <memory>

namespace {

using Contacts = SimulatedCard::Contacts;
using Op = SimulatedCard::Operation;

const QString Dev = QString::number(diOnly);
const QString FeedbackText =
    QStringLiteral("Error: Switch position feedback error. Please confirm relay selections.");
const QString DesignError = QStringLiteral("Communication Error");
const QString InitNote = QStringLiteral("Code 0 on InitCard: DIO_Configure Ports 0-2 output, 3-5 input");
const QString ConfigureCall = QStringLiteral("DIO_Configure(4294967293, 0, 07, 00 00 00 00 00 00)");

// The unit as the program finds it: relay r stands at input Start[r].
constexpr std::array<TLine, RelayCount> Start{ilRight, ilBottom, ilLeft, ilTop, ilRight};

struct Rig {
    ManualClock clock;
    SimulatedCard sim{clock, Start};
    RecordingCard card{sim, clock};
    SwitchOptions options;
    LogStore log;
    FollowedRelays state;
    SwitchController ctl{card, clock, options, log, state.relays};
    qsizetype logMark = 0;

    Rig() { state.follow(ctl); }

    void start()
    {
        ctl.InitCard();
        ctl.DetermineCurrentPositions();
    }
    // The options, and the hold limit the card watches the coils with: the pulse in pulse mode.
    void setModes(bool pulse, bool write1)
    {
        options.bPulseRelays = pulse;
        options.bUseDIO_Write1 = write1;
        sim.setCoilHoldLimitMs(pulse ? std::optional<qint64>(SwitchController::PulseMs) : std::nullopt);
    }
    void mark()
    {
        card.calls.clear();
        card.origin = clock.nowMs();
        logMark = log.lineCount();
    }
    // Log lines since mark(), status lines without their time: "Code 0 on DIORead1".
    QStringList newLog() const
    {
        QStringList lines;
        for (qsizetype i = logMark; i < log.lineCount(); ++i) {
            const QString line = log.line(i);
            const qsizetype at = line.indexOf(QLatin1String(" : Code "));
            lines.append(at < 0 ? line : line.mid(at + 3));
        }
        return lines;
    }
};

QStringList feedbackReads(const QString &time = QStringLiteral("0"))
{
    QStringList calls;
    for (int line = 24; line < 44; ++line)
        calls.append(QStringLiteral("%1 DIO_Read1(%2, %3)").arg(time, Dev).arg(line));
    return calls;
}

QStringList tickLog()
{
    QStringList lines{QStringLiteral("Code 0 on ")};
    for (int i = 0; i < 20; ++i)
        lines.append(QStringLiteral("Code 0 on DIORead1"));
    return lines;
}

} // namespace

class TestSwitchController : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Rig> rig;

    void compareBar(const QString &ready, const QString &error, quint32 color, bool bold)
    {
        const SwitchController::StatusBar &bar = rig->ctl.statusBar();
        QCOMPARE(bar.readyLabel, ready);
        QCOMPARE(bar.error, error);
        QCOMPARE(bar.errorColor, color);
        QCOMPARE(bar.errorBold, bold);
    }

private slots:
    void init() { rig = std::make_unique<Rig>(); }
    void cleanup()
    {
        QCOMPARE(rig->card.dirtyReadBytes, 0); // every read got a cleared byte
        const QStringList violations = rig->sim.coilSafetyViolations();
        QVERIFY2(violations.isEmpty(), qPrintable(violations.join(QLatin1String("; "))));
        rig.reset();
    }

    void timeFormatWithoutZone_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("expected");
        QTest::newRow("C") << "HH:mm:ss t"
                           << "HH:mm:ss";
        QTest::newRow("en_US") << "h:mm:ss AP t"
                               << "h:mm:ss AP";
        QTest::newRow("long zone name") << "HH:mm:ss tttt"
                                        << "HH:mm:ss";
        QTest::newRow("zone first") << "t HH:mm:ss"
                                    << "HH:mm:ss";
        QTest::newRow("zone between") << "HH:mm:ss t AP"
                                      << "HH:mm:ss AP";
        QTest::newRow("no-break space")
            << QStringLiteral("h:mm:ss\u202fAP\u00a0t") << QStringLiteral("h:mm:ss\u202fAP");
        QTest::newRow("quoted t kept") << "HH 'at' mm:ss t"
                                       << "HH 'at' mm:ss";
        QTest::newRow("no zone") << "HH:mm:ss"
                                 << "HH:mm:ss";
    }
    void timeFormatWithoutZone()
    {
        QFETCH(QString, format);
        QFETCH(QString, expected);
        QCOMPARE(SwitchController::timeFormatWithoutZone(format), expected);
    }

    // The log's time of day is local time: a change to daylight saving time shows at its second,
    // a change of the machine's zone within the minute.
    void logTimeFollowsTheZone()
    {
        const bool hadZone = qEnvironmentVariableIsSet("TZ");
        const QByteArray zoneBefore = qgetenv("TZ");
        const auto restore = qScopeGuard([&] {
            if (hadZone)
                qputenv("TZ", zoneBefore);
            else
                qunsetenv("TZ");
            tzset();
        });
        qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3"); // rules of their own: no zone file needed
        tzset();
        qint64 now = 1774745998; // 2026-03-29 00:59:58 UTC, two seconds before summer time
        rig->ctl.setWallClock([&] { return now; });
        const QLocale locale = QLocale::system();
        const QString format =
            SwitchController::timeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat));
        const auto logged = [&] {
            rig->ctl.HandleStatus(0, QStringLiteral("a note"));
            const QString line = rig->log.line(rig->log.lineCount() - 1);
            return line.left(line.indexOf(QLatin1String(" : Code ")));
        };
        QCOMPARE(logged(), locale.toString(QTime(1, 59, 58), format));
        now += 2;
        QCOMPARE(logged(), locale.toString(QTime(3, 0, 0), format));
        qputenv("TZ", "UTC0");
        now += 60;
        QCOMPARE(logged(), locale.toString(QTime(1, 1, 0), format));
    }

    void handleStatus_data()
    {
        QTest::addColumn<quint32>("stat");
        QTest::addColumn<QString>("ready");
        QTest::addColumn<QString>("error");
        QTest::addColumn<quint32>("color");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<bool>("commError");
        const quint32 red = SwitchController::ErrorRed;
        const quint32 black = SwitchController::ErrorBlack;
        QTest::newRow("0") << 0u << "Ready"
                           << "" << black << false << false;
        QTest::newRow("2") << 2u << "Not Ready"
                           << "Communications Error | Device not found" << red << true << true;
        QTest::newRow("1349") << 1349u << "Not Ready"
                              << "Communications Error | Unsupported command" << red << true << true;
        QTest::newRow("1617") << 1617u << "Not Ready"
                              << "Communications Error | Device removed" << red << true << true;
        QTest::newRow("5 touches no label") << 5u << "Ready" << DesignError << black << true << true;
        QTest::newRow("FFFFFFFF touches no label")
            << 0xFFFFFFFFu << "Ready" << DesignError << black << true << true;
    }
    void handleStatus()
    {
        QFETCH(quint32, stat);
        QFETCH(bool, commError);
        QSignalSpy changed(&rig->ctl, &SwitchController::statusChanged);

        QCOMPARE(rig->ctl.HandleStatus(stat, QStringLiteral("a note")), stat);

        QFETCH(QString, ready);
        QFETCH(QString, error);
        QFETCH(quint32, color);
        QFETCH(bool, bold);
        compareBar(ready, error, color, bold);
        QCOMPARE(rig->ctl.communicationError(), commError);
        QCOMPARE(changed.count(), error == DesignError ? 0 : 1);

        // "<long time without zone> : Code <unsigned decimal> on <note>"
        QCOMPARE(rig->log.lineCount(), 1);
        const QString line = rig->log.line(0);
        const QString tail = QStringLiteral(" : Code %1 on a note").arg(stat);
        QVERIFY2(line.endsWith(tail), qPrintable(line));
        const QLocale locale = QLocale::system();
        const QString format =
            SwitchController::timeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat));
        const QString time = line.chopped(tail.size());
        QVERIFY2(locale.toTime(time, format).isValid(), qPrintable(time));
        QVERIFY2(format.contains(QLatin1Char('s')), qPrintable(format)); // with seconds
    }

    // Both errors share the Error label; it shows whichever was set last, and withdrawing one
    // leaves it alone while the other's flag is set.
    void labelRules_data()
    {
        QTest::addColumn<QStringList>("steps"); // "status N", "feedback !" or "feedback" (withdraw)
        QTest::addColumn<QString>("ready");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("red");
        const QString removed = QStringLiteral("Communications Error | Device removed");
        QTest::newRow("feedback error over communication error")
            << QStringList{"status 2", "feedback !"} << "Not Ready" << FeedbackText << true;
        QTest::newRow("communication error over feedback error")
            << QStringList{"feedback !", "status 1617"} << "Not Ready" << removed << true;
        QTest::newRow("status 0 keeps the feedback error")
            << QStringList{"status 1617", "feedback !", "status 0"} << "Ready" << FeedbackText << true;
        QTest::newRow("withdrawn feedback error stays shown while the flag is set")
            << QStringList{"status 2", "feedback !", "feedback"} << "Not Ready" << FeedbackText << true;
        QTest::newRow("unknown status keeps a withdrawn feedback error shown")
            << QStringList{"status 0", "feedback !", "status 5", "feedback"} << "Ready" << FeedbackText
            << true;
        QTest::newRow("both withdrawn")
            << QStringList{"status 1617", "feedback !", "feedback", "status 0"} << "Ready"
            << "" << false;
        QTest::newRow("feedback withdrawn first, then the communication error")
            << QStringList{"feedback !", "status 1617", "feedback", "status 0"} << "Ready"
            << "" << false;
    }
    void labelRules()
    {
        QFETCH(QStringList, steps);
        for (const QString &step : steps) {
            const QStringList words = step.split(QLatin1Char(' '));
            if (words[0] == QLatin1String("status"))
                rig->ctl.HandleStatus(words[1].toUInt(), QString());
            else
                rig->ctl.ShowPositionFeedbackError(words.value(1));
        }
        QFETCH(QString, ready);
        QFETCH(QString, error);
        QFETCH(bool, red);
        compareBar(ready, error, red ? SwitchController::ErrorRed : SwitchController::ErrorBlack, red);
    }

    void startupDiscovery_data()
    {
        QTest::addColumn<int>("contacts"); // of relay index 2, which stands at ilLeft
        QTest::addColumn<bool>("failReads");
        QTest::addColumn<QList<int>>("actual");
        QTest::addColumn<QList<int>>("selected");
        const QList<int> found{ilRight, ilBottom, ilLeft, ilTop, ilRight};
        const QList<int> third{ilRight, ilBottom, ilError, ilTop, ilRight};
        const QList<int> untouched{ilRight, ilBottom, ilRight, ilTop, ilRight};
        QTest::newRow("one contact each") << int(Contacts::One) << false << found << found;
        QTest::newRow("no contact") << int(Contacts::None) << false << third << untouched;
        QTest::newRow("two contacts") << int(Contacts::Two) << false << third << untouched;
        QTest::newRow("failing reads, not reported")
            << int(Contacts::One) << true << QList<int>(5, ilError) << QList<int>(5, ilRight);
    }
    void startupDiscovery()
    {
        QFETCH(int, contacts);
        QFETCH(bool, failReads);
        rig->sim.setContacts(2, Contacts(contacts));
        if (failReads)
            rig->sim.failCalls(Op::DioRead1, 5);
        QSignalSpy arrows(&rig->ctl, &SwitchController::positionRead);

        rig->start();

        const QStringList calls = QStringList{"0 Ostrel_ReloadDeviceLinks()", "0 " + ConfigureCall,
                                              "0 Ostrel_ReloadDeviceLinks()", "0 GetDevices()"} +
                                  feedbackReads();
        QCOMPARE(rig->card.calls, calls);
        QCOMPARE(rig->newLog(), (QStringList{InitNote, "Code 0 on ",
                                             "Determining Current Relay Positions based on feedback bits"}));
        QCOMPARE(rig->sim.outputMask(), 0x07);

        QFETCH(QList<int>, actual);
        QFETCH(QList<int>, selected);
        for (int r = 0; r < RelayCount; ++r) {
            const RelayState &relay = rig->state.relays[size_t(r)];
            QCOMPARE(int(relay.ActualPosition), actual[r]);
            QCOMPARE(int(relay.SelPosition), selected[r]);
            QVERIFY(!relay.bReadbackCorrectly); // the first tick decides that
        }
        QCOMPARE(arrows.count(), 0);
        const bool feedbackError = actual.contains(ilError);
        QCOMPARE(rig->ctl.positionFeedbackError(), feedbackError);
        if (feedbackError)
            compareBar("Ready", FeedbackText, SwitchController::ErrorRed, true);
        else
            compareBar("Ready", "", SwitchController::ErrorBlack, false);
    }

    void startupWithoutCard()
    {
        rig->sim.setAttached(false);
        rig->start();

        QCOMPARE(rig->card.calls, (QStringList{"0 Ostrel_ReloadDeviceLinks()", "0 " + ConfigureCall,
                                               "0 Ostrel_ReloadDeviceLinks()", "0 GetDevices()"}));
        // "Device not found" comes from the device check, which logs nothing.
        QCOMPARE(rig->newLog(),
                 QStringList{"Code 1617 on InitCard: DIO_Configure Ports 0-2 output, 3-5 input"});
        compareBar("Not Ready", "Communications Error | Device not found", SwitchController::ErrorRed, true);
        for (const RelayState &relay : rig->state.relays) {
            QCOMPARE(relay.ActualPosition, ilNone);
            QCOMPARE(relay.SelPosition, ilRight);
        }
    }

    // A failed configuration leaves the flag set, so the next device check configures again; that
    // one is not retried even if it fails too, because the check's status 0 withdraws the flag.
    void failedConfigurationIsRetriedOnce()
    {
        rig->sim.failCalls(Op::DioConfigure, 5);
        rig->ctl.InitCard();
        QVERIFY(rig->ctl.communicationError());
        compareBar("Ready", DesignError, SwitchController::ErrorBlack, true);

        rig->mark();
        rig->ctl.DetermineCurrentPositions();
        QCOMPARE(rig->card.calls.mid(0, 4),
                 (QStringList{"0 Ostrel_ReloadDeviceLinks()", "0 GetDevices()",
                              "0 Ostrel_ReloadDeviceLinks()", "0 " + ConfigureCall}));
        QCOMPARE(
            rig->newLog().mid(0, 2),
            (QStringList{"Code 5 on InitCard: DIO_Configure Ports 0-2 output, 3-5 input", "Code 0 on "}));
        compareBar("Ready", "", SwitchController::ErrorBlack, false);
        QCOMPARE(rig->state.relays[3].SelPosition, ilTop);

        rig->mark();
        rig->ctl.ReadbackTimerTimer();
        QCOMPARE(rig->card.calls,
                 QStringList({"0 Ostrel_ReloadDeviceLinks()", "0 GetDevices()"}) + feedbackReads());
    }

    void selection_data()
    {
        QTest::addColumn<int>("relay");
        QTest::addColumn<bool>("pulse");
        QTest::addColumn<bool>("write1");
        QTest::addColumn<int>("from"); // selected (and, in latch mode, held) before the click
        QTest::addColumn<int>("to");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("log");
        const QString masked = QStringLiteral("DIO_ConfigureMasked(4294967293, 07/07, %1/%2, 00/ff)");

        QTest::newRow("pulse, DIO_Write1: old coil never written")
            << 2 << true << true << int(ilTop) << int(ilLeft)
            << QStringList{"0 DIO_Write1(4294967293, 10, 255)", "100 DIO_Write1(4294967293, 10, 0)"}
            << QStringList{"Code 0 on activate the newly selected relay", "DIO_Write1(4294967293, 10, -1);",
                           "Code 0 on DIO_Write1()", "DIO_Write1(4294967293, 10, 0);"};
        QTest::newRow("pulse, DIO_Write1, same input pulsed again")
            << 0 << true << true << int(ilRight) << int(ilRight)
            << QStringList{"0 DIO_Write1(4294967293, 0, 255)", "100 DIO_Write1(4294967293, 0, 0)"}
            << QStringList{"Code 0 on activate the newly selected relay", "DIO_Write1(4294967293, 0, -1);",
                           "Code 0 on DIO_Write1()", "DIO_Write1(4294967293, 0, 0);"};
        QTest::newRow("latch, DIO_Write1: release before activation")
            << 0 << false << true << int(ilRight) << int(ilTop)
            << QStringList{"0 DIO_Write1(4294967293, 0, 0)", "0 DIO_Write1(4294967293, 3, 255)"}
            << QStringList{"Code 0 on inactivate the previously selected relay - LATCH mode only",
                           "DIO_Write1(4294967293, 0, 0);", "Code 0 on activate the newly selected relay",
                           "DIO_Write1(4294967293, 3, -1);"};
        QTest::newRow("latch, DIO_Write1, same input: no release")
            << 1 << false << true << int(ilBottom) << int(ilBottom)
            << QStringList{"0 DIO_Write1(4294967293, 5, 255)"}
            << QStringList{"Code 0 on activate the newly selected relay", "DIO_Write1(4294967293, 5, -1);"};
        QTest::newRow("latch, DIO_Write1, from ilNone: no release")
            << 4 << false << true << int(ilNone) << int(ilTop)
            << QStringList{"0 DIO_Write1(4294967293, 19, 255)"}
            << QStringList{"Code 0 on activate the newly selected relay", "DIO_Write1(4294967293, 19, -1);"};
        QTest::newRow("pulse, masked")
            << 0 << true << false << int(ilRight) << int(ilTop)
            << QStringList{"0 " + masked.arg("fe 00 00 00 00 00", "09 00 00 00 00 00"),
                           "100 " + masked.arg("f6 00 00 00 00 00", "09 00 00 00 00 00")}
            << QStringList{"Code 0 on DIO_ConfigureMasked", "DIO_ConfigureMasked(4294967293, 3, -1);",
                           "Code 0 on ", "DIO_ConfigureMasked(4294967293, 3, 0);"};
        QTest::newRow("latch, masked: one call releases and activates")
            << 1 << false << false << int(ilBottom) << int(ilLeft)
            << QStringList{"0 " + masked.arg("df 00 00 00 00 00", "60 00 00 00 00 00")}
            << QStringList{"Code 0 on DIO_ConfigureMasked", "DIO_ConfigureMasked(4294967293, 6, -1);"};
        QTest::newRow("latch, masked, same input")
            << 3 << false << false << int(ilTop) << int(ilTop)
            << QStringList{"0 " + masked.arg("00 ff 00 00 00 00", "00 80 00 00 00 00")}
            << QStringList{"Code 0 on DIO_ConfigureMasked", "DIO_ConfigureMasked(4294967293, 15, -1);"};
        QTest::newRow("latch, masked, from ilNone")
            << 4 << false << false << int(ilNone) << int(ilTop)
            << QStringList{"0 " + masked.arg("00 00 08 00 00 00", "00 00 08 00 00 00")}
            << QStringList{"Code 0 on DIO_ConfigureMasked", "DIO_ConfigureMasked(4294967293, 19, -1);"};
    }
    void selection()
    {
        QFETCH(int, relay);
        QFETCH(bool, pulse);
        QFETCH(bool, write1);
        QFETCH(int, from);
        QFETCH(int, to);
        rig->start();
        rig->setModes(pulse, write1);
        RelayState &state = rig->state.relays[size_t(relay)];
        if (isInput(from))
            rig->ctl.doSelectInput(relay, TLine(from));
        else
            state.SelPosition = TLine(from);
        rig->clock.advance(20);
        const TLine actualBefore = state.ActualPosition;
        QSignalSpy arrows(&rig->ctl, &SwitchController::selected);
        rig->mark();

        rig->ctl.doSelectInput(relay, TLine(to));

        QFETCH(QStringList, calls);
        QFETCH(QStringList, log);
        QCOMPARE(rig->card.calls, calls);
        QCOMPARE(rig->newLog(), log);
        QCOMPARE(rig->clock.nowMs() - rig->card.origin, pulse ? 150 : 0); // 100 ms on, 50 ms after
        QCOMPARE(int(state.SelPosition), to);
        QCOMPARE(state.ActualPosition, actualBefore); // the readback moves the arrow, not the click
        QCOMPARE(arrows.count(), 1);
        QCOMPARE(arrows.at(0).at(0).toInt(), relay);
        QCOMPARE(rig->ctl.readbackTimer().interval(), 50);
        QVERIFY(rig->ctl.readbackTimer().isActive());

        // On the unit: latch mode holds exactly the new coil, pulse mode none; the switch follows.
        const int newBit = state.RelayPosition[to].ControlBit;
        for (int line = 4 * relay; line < 4 * relay + 4; ++line)
            QCOMPARE(rig->sim.coilEnergised(line), !pulse && line == newBit);
        rig->clock.advance(SimulatedCard::DefaultSwitchingTimeMs);
        QCOMPARE(int(rig->sim.position(relay)), to);
    }

    // Loads of all five switches, in every pair of drive modes one after the other, with faults
    // between them: the card never sees two coils of a switch together, nor a pulse left on.
    void coilsStaySafeThroughLoads_data()
    {
        QTest::addColumn<bool>("firstPulse");
        QTest::addColumn<bool>("firstWrite1");
        QTest::addColumn<bool>("thenPulse");
        QTest::addColumn<bool>("thenWrite1");
        const char *names[] = {"latch masked", "latch DIO_Write1", "pulse masked", "pulse DIO_Write1"};
        for (int a = 0; a < 4; ++a) {
            for (int b = 0; b < 4; ++b) {
                QTest::addRow("%s, then %s", names[a], names[b])
                    << (a >= 2) << bool(a & 1) << (b >= 2) << bool(b & 1);
            }
        }
    }
    void coilsStaySafeThroughLoads()
    {
        QFETCH(bool, firstPulse);
        QFETCH(bool, firstWrite1);
        QFETCH(bool, thenPulse);
        QFETCH(bool, thenWrite1);
        rig->start();
        const auto load = [&](std::array<TLine, RelayCount> to, int unplugAfter = -1) {
            for (int r = 0; r < RelayCount; ++r) {
                rig->ctl.doSelectInput(r, to[size_t(r)]);
                if (r == unplugAfter)
                    rig->sim.setAttached(false);
            }
            rig->sim.setAttached(true);
            rig->clock.advance(SwitchController::ReadbackAfterSelectionMs);
            rig->ctl.ReadbackTimerTimer();
        };
        const auto first = [&] { rig->setModes(firstPulse, firstWrite1); };
        const auto then = [&] { rig->setModes(thenPulse, thenWrite1); };

        first();
        load({ilTop, ilTop, ilRight, ilBottom, ilLeft});
        then();
        load({ilRight, ilTop, ilLeft, ilLeft, ilBottom});
        // Unplugged in the middle of a load, plugged back in before the readback.
        first();
        load({ilBottom, ilLeft, ilTop, ilRight, ilRight}, 2);
        // Positions without a coil between selections, and a stuck switch.
        then();
        rig->ctl.doSelectInput(1, ilCenter);
        rig->ctl.doSelectInput(3, ilNone);
        rig->sim.setStuck(2, true);
        load({ilLeft, ilBottom, ilRight, ilTop, ilTop});
        rig->sim.setStuck(2, false);
        // Single calls failing in the middle of a load: a release, an activation.
        first();
        rig->sim.failCalls(Op::DioWrite1, 31, 1, 2);
        rig->sim.failCalls(Op::DioConfigureMasked, 31, 1, 1);
        load({ilTop, ilRight, ilBottom, ilLeft, ilBottom});
        rig->sim.failCalls(Op::DioWrite1, std::nullopt);
        rig->sim.failCalls(Op::DioConfigureMasked, std::nullopt);
        then();
        const std::array<TLine, RelayCount> last{ilBottom, ilBottom, ilTop, ilTop, ilRight};
        load(last);
        rig->clock.advance(1000);

        const QStringList violations = rig->sim.coilSafetyViolations();
        QVERIFY2(violations.isEmpty(), qPrintable(violations.join(QLatin1String("; "))));
        for (int r = 0; r < RelayCount; ++r) {
            QCOMPARE(rig->sim.position(r), last[size_t(r)]);
            QCOMPARE(rig->state.relays[size_t(r)].ActualPosition, last[size_t(r)]);
            for (int line = 4 * r; line < 4 * r + 4; ++line)
                QCOMPARE(rig->sim.coilEnergised(line), !thenPulse && line == 4 * r + last[size_t(r)] - 1);
        }
    }

    // A coil latched earlier is released before another coil of its switch comes on, also once
    // pulse mode is chosen, or after a position without a coil was selected.
    void heldCoilIsReleasedFirst_data()
    {
        QTest::addColumn<bool>("pulse");
        QTest::addColumn<bool>("viaCenter");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("latch, then pulse")
            << true << false
            << QStringList{"0 DIO_Write1(4294967293, 0, 0)", "0 DIO_Write1(4294967293, 3, 255)",
                           "100 DIO_Write1(4294967293, 3, 0)"};
        QTest::newRow("latch, ilCenter, then latch")
            << false << true
            << QStringList{"0 DIO_Write1(4294967293, 0, 0)", "0 DIO_Write1(4294967293, 3, 255)"};
    }
    void heldCoilIsReleasedFirst()
    {
        QFETCH(bool, pulse);
        QFETCH(bool, viaCenter);
        rig->start();
        rig->setModes(false, true);
        rig->ctl.doSelectInput(0, ilRight); // coil 0 held
        if (viaCenter)
            rig->ctl.doSelectInput(0, ilCenter);
        rig->setModes(pulse, true);
        rig->mark();

        rig->ctl.doSelectInput(0, ilTop);

        QFETCH(QStringList, calls);
        QCOMPARE(rig->card.calls, calls);
        QCOMPARE(rig->sim.coilEnergised(0), false);
        QCOMPARE(rig->sim.coilEnergised(3), !pulse);
    }

    // A release that fails is tried again at once; then the card is configured again, which
    // releases every coil; when that fails too, the new coil is not energised.
    void failedRelease_data()
    {
        QTest::addColumn<bool>("pulse");
        QTest::addColumn<bool>("write1");
        QTest::addColumn<int>("op");
        QTest::addColumn<int>("times");
        QTest::addColumn<int>("after");
        QTest::addColumn<bool>("configureFails");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<int>("energised"); // the coil line left on, -1 for none
        const QString masked =
            QStringLiteral("DIO_ConfigureMasked(4294967293, 07/07, %1/09 00 00 00 00 00, 00/ff)");
        const QString on = QStringLiteral("DIO_Write1(4294967293, 3, 255)");
        const QString off3 = QStringLiteral("DIO_Write1(4294967293, 3, 0)");
        const QString off0 = QStringLiteral("DIO_Write1(4294967293, 0, 0)");

        QTest::newRow("pulse end fails once: the retry releases")
            << true << true << int(Op::DioWrite1) << 1 << 1 << false
            << QStringList{"0 " + on, "100 " + off3, "100 " + off3} << -1;
        QTest::newRow("pulse end fails twice: the card is configured again")
            << true << true << int(Op::DioWrite1) << 2 << 1 << false
            << QStringList{"0 " + on, "100 " + off3, "100 " + off3, "100 " + ConfigureCall} << -1;
        QTest::newRow("masked pulse end fails twice: the card is configured again")
            << true << false << int(Op::DioConfigureMasked) << 2 << 1 << false
            << QStringList{"0 " + masked.arg("fe 00 00 00 00 00"), "100 " + masked.arg("f6 00 00 00 00 00"),
                           "100 " + masked.arg("f6 00 00 00 00 00"), "100 " + ConfigureCall}
            << -1;
        QTest::newRow("latch release fails twice: configured again, then activated")
            << false << true << int(Op::DioWrite1) << 2 << 0 << false
            << QStringList{"0 " + off0, "0 " + off0, "0 " + ConfigureCall, "0 " + on} << 3;
        QTest::newRow("nothing releases: the new coil stays off")
            << false << true << int(Op::DioWrite1) << -1 << 0 << true
            << QStringList{"0 " + off0, "0 " + off0, "0 " + ConfigureCall} << 0;
    }
    void failedRelease()
    {
        QFETCH(bool, pulse);
        QFETCH(bool, write1);
        QFETCH(int, op);
        QFETCH(int, times);
        QFETCH(int, after);
        QFETCH(bool, configureFails);
        rig->start();
        rig->setModes(pulse, write1);
        rig->ctl.doSelectInput(0, ilRight); // held in latch mode
        rig->mark();
        rig->sim.failCalls(Op(op), 31, times, after);
        if (configureFails)
            rig->sim.failCalls(Op::DioConfigure, 31);

        rig->ctl.doSelectInput(0, ilTop);

        QFETCH(QStringList, calls);
        QFETCH(int, energised);
        QCOMPARE(rig->card.calls, calls);
        for (int line = 0; line < 4; ++line)
            QCOMPARE(rig->sim.coilEnergised(line), line == energised);
        QCOMPARE(rig->state.relays[0].SelPosition, ilTop);
        QVERIFY(rig->newLog().filter(QStringLiteral("Code 31 on ")).size() >= 1); // each failure is told
        QCOMPARE(rig->ctl.communicationError(), configureFails);
        QCOMPARE(rig->newLog().contains("Line 3 not energised: line 0 could not be released"),
                 energised == 0);
    }

    // A pulse on a clock that holds its timed calls, so that the test sees the coil on: the
    // selection returns with it on and the event loop turns meanwhile; it goes off exactly 100 ms
    // after it came on and the drive ends 50 ms later. A selection asked for meanwhile waits its
    // turn, then runs the same way. No readback tick runs while a switch is driven: it would find
    // the switch still on its way.
    void pulseRunsOnTimers_data()
    {
        QTest::addColumn<bool>("write1");
        QTest::newRow("DIO_Write1") << true;
        QTest::newRow("masked") << false;
    }
    void pulseRunsOnTimers()
    {
        QFETCH(bool, write1);
        rig->start();
        rig->setModes(true, write1);
        rig->clock.holdTimedCalls(true);
        rig->mark();
        QSignalSpy driven(&rig->ctl, &SwitchController::inputDriven);
        const auto coilOn = [this](int relay, TLine line) {
            return rig->sim.coilEnergised(rig->state.relays[size_t(relay)].RelayPosition[line].ControlBit);
        };

        rig->ctl.doSelectInput(2, ilTop);
        QVERIFY2(coilOn(2, ilTop), "the selection returned after its pulse");
        bool turnedWhileOn = false;
        QTimer::singleShot(0, &rig->ctl, [&] { turnedWhileOn = coilOn(2, ilTop); });
        QTRY_VERIFY(turnedWhileOn);
        QVERIFY(!rig->ctl.readbackTimer().isActive());
        rig->ctl.doSelectInput(3, ilBottom);
        QVERIFY(!coilOn(3, ilBottom));

        rig->clock.advance(SwitchController::PulseMs - 1);
        QVERIFY(coilOn(2, ilTop));
        rig->clock.advance(1);
        QVERIFY(!coilOn(2, ilTop));
        rig->clock.advance(SwitchController::AfterPulseMs - 1);
        QCOMPARE(driven.count(), 0);
        QVERIFY(!coilOn(3, ilBottom));
        rig->clock.advance(1);
        QCOMPARE(driven.count(), 1);
        QCOMPARE(driven.at(0).at(0).toInt(), 2);
        QVERIFY(coilOn(3, ilBottom));
        QVERIFY(!rig->ctl.readbackTimer().isActive());

        rig->clock.advance(SwitchController::PulseMs + SwitchController::AfterPulseMs);
        QCOMPARE(driven.count(), 2);
        QCOMPARE(driven.at(1).at(0).toInt(), 3);
        QVERIFY(!coilOn(3, ilBottom));
        QVERIFY(rig->ctl.readbackTimer().isActive());
        QCOMPARE(rig->ctl.readbackTimer().interval(), SwitchController::ReadbackAfterSelectionMs);
        QStringList times;
        for (const QString &call : std::as_const(rig->card.calls))
            times += call.section(u' ', 0, 0);
        QCOMPARE(times, QStringList({"0", "100", "150", "250"}));
    }

    // The end comes while a pulse holds its coil (the program was told to end): the coil stays on
    // for the rest of its 100 ms, then goes off; a selection still waiting is dropped, and the
    // timers of the pulse drive nothing more.
    void pulseUnderWayAtTheEndFinishes()
    {
        rig->start();
        rig->setModes(true, true);
        rig->clock.holdTimedCalls(true);
        rig->mark();
        rig->ctl.doSelectInput(2, ilTop);
        rig->ctl.doSelectInput(3, ilBottom);
        rig->clock.advance(30);

        rig->ctl.finishPulse();

        QCOMPARE(rig->clock.nowMs() - rig->card.origin, SwitchController::PulseMs);
        rig->clock.advance(1000);
        QCOMPARE(rig->card.calls.size(), 2);
        QVERIFY(rig->card.calls.at(1).startsWith(QLatin1String("100 DIO_Write1(")));
        for (int line = 0; line < 4 * RelayCount; ++line)
            QVERIFY(!rig->sim.coilEnergised(line));
    }

    void selectionOfNonInput_data()
    {
        QTest::addColumn<int>("position");
        QTest::newRow("ilNone") << int(ilNone);
        QTest::newRow("ilCenter") << int(ilCenter);
        QTest::newRow("ilError") << int(ilError);
        QTest::newRow("out of range") << 9;
    }
    void selectionOfNonInput()
    {
        QFETCH(int, position);
        rig->start();
        rig->options.bPulseRelays = false; // latch mode would release the held coil first
        rig->ctl.doSelectInput(1, ilLeft);
        rig->mark();

        rig->ctl.doSelectInput(1, TLine(position));

        QCOMPARE(rig->card.calls, QStringList());
        QCOMPARE(rig->newLog(), QStringList());
        QCOMPARE(rig->clock.nowMs(), rig->card.origin);
        QCOMPARE(int(rig->state.relays[1].SelPosition), position);
        QCOMPARE(rig->ctl.readbackTimer().interval(), 50);
        QVERIFY(rig->sim.coilEnergised(6)); // ilLeft of relay index 1 stays held
    }

    void readback_data()
    {
        QTest::addColumn<bool>("simulateSuccess");
        QTest::addColumn<int>("contacts"); // of relay index 2
        QTest::addColumn<int>("standsAt");
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("actual");
        QTest::addColumn<bool>("confirmed");
        const int one = int(Contacts::One);
        const int none = int(Contacts::None);
        const int two = int(Contacts::Two);
        QTest::newRow("one contact at the selection")
            << false << one << int(ilLeft) << int(ilLeft) << int(ilLeft) << true;
        QTest::newRow("one contact elsewhere")
            << false << one << int(ilLeft) << int(ilRight) << int(ilLeft) << false;
        QTest::newRow("no contact") << false << none << int(ilLeft) << int(ilLeft) << int(ilError) << false;
        QTest::newRow("two contacts") << false << two << int(ilLeft) << int(ilLeft) << int(ilError) << false;
        QTest::newRow("simulate success, no contact")
            << true << none << int(ilLeft) << int(ilLeft) << int(ilNone) << false;
        QTest::newRow("simulate success, no contact, ilNone selected")
            << true << none << int(ilLeft) << int(ilNone) << int(ilNone) << false;
        QTest::newRow("simulate success, two contacts: the first counts")
            << true << two << int(ilBottom) << int(ilBottom) << int(ilBottom) << true;
        QTest::newRow("a stored ilError is never confirmed")
            << false << none << int(ilLeft) << int(ilError) << int(ilError) << false;
    }
    void readback()
    {
        QFETCH(bool, simulateSuccess);
        QFETCH(int, contacts);
        QFETCH(int, standsAt);
        QFETCH(int, selected);
        rig->start();
        rig->sim.setContacts(2, Contacts(contacts));
        rig->sim.setPosition(2, TLine(standsAt));
        rig->state.relays[2].SelPosition = TLine(selected);
        rig->options.bSimulateSuccess = simulateSuccess;
        QSignalSpy arrows(&rig->ctl, &SwitchController::positionRead);
        QSignalSpy repaints(&rig->ctl, &SwitchController::readbackDone);
        QSignalSpy ticks(&rig->ctl, &SwitchController::tickCompleted);
        rig->mark();

        rig->ctl.ReadbackTimerTimer();

        QCOMPARE(rig->card.calls,
                 QStringList({"0 Ostrel_ReloadDeviceLinks()", "0 GetDevices()"}) + feedbackReads());
        QCOMPARE(rig->newLog(), tickLog());
        QFETCH(int, actual);
        QFETCH(bool, confirmed);
        for (int r = 0; r < RelayCount; ++r) {
            const RelayState &relay = rig->state.relays[size_t(r)];
            QCOMPARE(int(relay.ActualPosition), r == 2 ? actual : int(Start[size_t(r)]));
            QCOMPARE(relay.bReadbackCorrectly, r == 2 ? confirmed : true);
            QCOMPARE(arrows.at(r).at(0).toInt(), r);
        }
        QCOMPARE(arrows.count(), RelayCount);
        QCOMPARE(rig->ctl.positionFeedbackError(), !confirmed);
        if (confirmed)
            compareBar("Ready", "", SwitchController::ErrorBlack, false);
        else
            compareBar("Ready", FeedbackText, SwitchController::ErrorRed, true);
        QCOMPARE(repaints.count(), 1);
        QCOMPARE(ticks.count(), 1);
        QCOMPARE(rig->ctl.readbackTimer().interval(), 500);
    }

    // A remote query's read of one switch: its four contacts as the card reads them, each status
    // logged, and nothing the readback keeps is changed.
    void readContacts_data()
    {
        QTest::addColumn<int>("contacts"); // of relay index 2, standing at ilLeft (input 3)
        QTest::addColumn<QString>("expected");
        QTest::newRow("one") << int(Contacts::One) << "0010";
        QTest::newRow("none") << int(Contacts::None) << "0000";
        QTest::newRow("two") << int(Contacts::Two) << "0011";
    }
    void readContacts()
    {
        QFETCH(int, contacts);
        QFETCH(QString, expected);
        rig->start();
        rig->sim.setContacts(2, Contacts(contacts));
        const RelayState before = rig->state.relays[2];
        rig->mark();

        const std::optional<std::array<bool, 4>> got = rig->ctl.readContacts(2);

        QVERIFY(got);
        QString bits;
        for (const bool c : *got)
            bits += c ? QLatin1Char('1') : QLatin1Char('0');
        QCOMPARE(bits, expected);
        QCOMPARE(rig->card.calls, feedbackReads().mid(8, 4));
        QCOMPARE(rig->newLog(), tickLog().mid(1, 4));
        QCOMPARE(rig->state.relays[2].ActualPosition, before.ActualPosition);
        QCOMPARE(rig->state.relays[2].bReadbackCorrectly, before.bReadbackCorrectly);
    }

    // One read of the four fails: the card said nothing of how the switch stands, whatever the
    // other three read (a failed read's byte is no contact, open or closed).
    void readContactsWithAFailedRead()
    {
        rig->start();
        rig->sim.failCalls(Op::DioRead1, 5, 1, 2);
        QVERIFY(!rig->ctl.readContacts(2));
        QVERIFY(rig->ctl.readContacts(2)); // the next read works again
    }

    // 500 ms from the start; 50 ms after a selection; back to 500 at the next tick that finds the
    // card. The timer drives the tick by itself.
    void readbackInterval()
    {
        QVERIFY(rig->ctl.readbackTimer().isActive());
        QCOMPARE(rig->ctl.readbackTimer().interval(), 500);
        rig->start();
        rig->ctl.doSelectInput(0, ilTop);
        QCOMPARE(rig->ctl.readbackTimer().interval(), 50);

        QSignalSpy ticks(&rig->ctl, &SwitchController::tickCompleted);
        QVERIFY(ticks.wait(5000));
        QCOMPARE(rig->ctl.readbackTimer().interval(), 500);
        QVERIFY(rig->ctl.readbackTimer().isActive());
        QCOMPARE(rig->state.relays[0].ActualPosition, ilTop);
        QVERIFY(rig->state.relays[0].bReadbackCorrectly);
    }

    void removedCardAndItsReturn()
    {
        rig->start();
        rig->ctl.ReadbackTimerTimer();
        QVERIFY(!rig->ctl.positionFeedbackError());
        const auto before = rig->state.relays;

        rig->sim.setAttached(false);
        rig->mark();
        rig->ctl.doSelectInput(0, ilTop); // coil writes fail: the switch stays
        QCOMPARE(rig->newLog().first(), "Code 1617 on activate the newly selected relay");
        compareBar("Not Ready", "Communications Error | Device removed", SwitchController::ErrorRed, true);
        QSignalSpy arrows(&rig->ctl, &SwitchController::positionRead);
        QSignalSpy ticks(&rig->ctl, &SwitchController::tickCompleted);
        rig->mark();

        rig->ctl.ReadbackTimerTimer();

        QCOMPARE(rig->card.calls, (QStringList{"0 Ostrel_ReloadDeviceLinks()", "0 GetDevices()"}));
        QCOMPARE(rig->newLog(), QStringList());
        compareBar("Not Ready", "Communications Error | Device not found", SwitchController::ErrorRed, true);
        QCOMPARE(rig->ctl.readbackTimer().interval(), 50); // kept until a tick finds the card
        // Every arrow keeps its direction, and none claims a confirmation that no read made.
        for (int r = 0; r < RelayCount; ++r) {
            QVERIFY(before[size_t(r)].bReadbackCorrectly);
            QCOMPARE(rig->state.relays[size_t(r)].ActualPosition, before[size_t(r)].ActualPosition);
            QVERIFY(!rig->state.relays[size_t(r)].bReadbackCorrectly);
        }
        QCOMPARE(arrows.count(), 0);
        QCOMPARE(ticks.count(), 0);

        // Plugged back in, the card comes up with every port an input: it is configured again.
        rig->sim.setAttached(true);
        QCOMPARE(rig->sim.outputMask(), 0);
        rig->mark();
        rig->ctl.ReadbackTimerTimer();

        QCOMPARE(rig->card.calls, QStringList({"0 Ostrel_ReloadDeviceLinks()", "0 GetDevices()",
                                               "0 Ostrel_ReloadDeviceLinks()", "0 " + ConfigureCall}) +
                                      feedbackReads());
        QCOMPARE(rig->newLog(), QStringList{InitNote} + tickLog());
        QCOMPARE(rig->sim.outputMask(), 0x07);
        QCOMPARE(rig->ctl.readbackTimer().interval(), 500);
        QCOMPARE(rig->state.relays[0].ActualPosition, ilRight);
        QVERIFY(!rig->state.relays[0].bReadbackCorrectly);
        compareBar("Ready", FeedbackText, SwitchController::ErrorRed, true);
        QCOMPARE(ticks.count(), 1);
    }

    // Failing reads leave the flag set; the next tick configures the card again. The coil that
    // latch mode holds stays energised through it (in either way of driving it), so the switch
    // never leaves its input; a pulsed selection holds no coil, and every line is configured low.
    void failingReadsReconfigureTheCard_data()
    {
        QTest::addColumn<bool>("pulse");
        QTest::addColumn<bool>("write1");
        QTest::addColumn<QString>("configure"); // the configuration after the failing tick
        const QString held = QStringLiteral("DIO_Configure(4294967293, 0, 07, 08 00 00 00 00 00)");
        QTest::newRow("latch, DIO_Write1") << false << true << held;
        QTest::newRow("latch, masked") << false << false << held;
        QTest::newRow("pulse") << true << true << ConfigureCall;
    }

    void failingReadsReconfigureTheCard()
    {
        QFETCH(bool, pulse);
        QFETCH(bool, write1);
        QFETCH(QString, configure);
        rig->start();
        rig->options.bPulseRelays = pulse;
        rig->options.bUseDIO_Write1 = write1;
        // Switch 0 from its right input to its top one (coil line 3), in latch mode from an
        // input whose coil was held before: the released coil must stay released.
        rig->ctl.doSelectInput(0, ilLeft);
        rig->clock.advance(SimulatedCard::DefaultSwitchingTimeMs);
        rig->ctl.doSelectInput(0, ilTop);
        rig->clock.advance(SimulatedCard::DefaultSwitchingTimeMs);
        QCOMPARE(rig->sim.coilEnergised(3), !pulse);
        rig->sim.failCalls(Op::DioRead1, 5);
        rig->mark();

        rig->ctl.ReadbackTimerTimer();

        QCOMPARE(rig->newLog().count(QStringLiteral("Code 5 on DIORead1")), 20);
        QVERIFY(rig->ctl.communicationError());
        for (const RelayState &relay : rig->state.relays)
            QCOMPARE(relay.ActualPosition, ilError); // a failed read counts as an open contact
        compareBar("Ready", FeedbackText, SwitchController::ErrorRed, true);

        rig->sim.failCalls(Op::DioRead1, std::nullopt);
        rig->mark();
        rig->ctl.ReadbackTimerTimer();
        rig->clock.advance(SimulatedCard::DefaultSwitchingTimeMs);

        QCOMPARE(rig->card.calls.at(3), "0 " + configure);
        QCOMPARE(rig->sim.coilEnergised(3), !pulse);
        QCOMPARE(rig->sim.coilEnergised(2), false);
        QCOMPARE(rig->sim.position(0), ilTop);
        QVERIFY(!rig->ctl.communicationError());
        QCOMPARE(rig->state.relays[0].ActualPosition, ilTop);
        QVERIFY(rig->state.relays[0].bReadbackCorrectly);

        // A fresh start configures every line low, whatever was held before.
        rig->mark();
        rig->ctl.InitCard();
        QCOMPARE(rig->card.calls.at(1), "0 " + ConfigureCall);
    }
};

QTEST_GUILESS_MAIN(TestSwitchController)
#include "tst_switchcontroller.moc"
