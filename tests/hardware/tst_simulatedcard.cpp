#include "hardware/manualclock.h"
#include "hardware/simulatedcard.h"

#include <QTest>

namespace {

using Contacts = SimulatedCard::Contacts;
using Op = SimulatedCard::Operation;

// What the feedback lines of one switch read, as "1000" for input 1 (ilRight).
QString feedback(SimulatedCard &card, int relay)
{
    QString bits;
    for (int p = 0; p < 4; ++p) {
        uint8_t byte = 0xAA;
        if (card.dioRead1(diOnly, quint32(24 + 4 * relay + p), &byte) != 0)
            return QStringLiteral("failed");
        bits += byte ? QLatin1Char('1') : QLatin1Char('0');
    }
    return bits;
}

void configure(SimulatedCard &card)
{
    uint8_t outMask = 0x07;
    uint8_t data[6] = {};
    QCOMPARE(card.dioConfigure(diOnly, 0, &outMask, data), 0u);
}

} // namespace

class TestSimulatedCard : public QObject {
    Q_OBJECT

private slots:
    void positionsFromEnvironment_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QList<int>>("positions");
        QTest::newRow("unset") << QByteArray() << QList<int>{1, 1, 1, 1, 1};
        QTest::newRow("all five") << QByteArray("1,2,3,4,1") << QList<int>{1, 2, 3, 4, 1};
        QTest::newRow("short, with blanks") << QByteArray(" 4, 3") << QList<int>{4, 3, 1, 1, 1};
        QTest::newRow("unreadable entries are input 1")
            << QByteArray("0,x,5,,2,3") << QList<int>{1, 1, 1, 1, 2};
    }
    void positionsFromEnvironment()
    {
        QFETCH(QByteArray, value);
        QFETCH(QList<int>, positions);
        if (value.isNull())
            qunsetenv("TQM540_SIM_POSITIONS");
        else
            qputenv("TQM540_SIM_POSITIONS", value);
        const SimulatedCard::Positions got = SimulatedCard::positionsFromEnvironment();
        qunsetenv("TQM540_SIM_POSITIONS");
        ManualClock clock;
        SimulatedCard card(clock, got);
        for (int r = 0; r < RelayCount; ++r) {
            QCOMPARE(int(got[size_t(r)]), positions[r]);
            QString expected(4, QLatin1Char('0'));
            expected[positions[r] - 1] = QLatin1Char('1');
            QCOMPARE(feedback(card, r), expected);
        }
    }

    // A coil held for the switching time moves its switch; a shorter one leaves it.
    void coilMovesSwitchAfterSwitchingTime()
    {
        ManualClock clock;
        SimulatedCard card(clock);
        configure(card);
        QCOMPARE(card.dioWrite1(diOnly, 6, RelayOnLevel), 0u); // relay index 1, ilLeft
        QVERIFY(card.coilEnergised(6));
        clock.advance(14);
        QCOMPARE(feedback(card, 1), "1000");
        clock.advance(1);
        QCOMPARE(feedback(card, 1), "0010");
        QCOMPARE(card.dioWrite1(diOnly, 6, RelayOffLevel), 0u);
        QCOMPARE(feedback(card, 1), "0010"); // the switch latches

        card.setSwitchingTimeMs(20);
        QCOMPARE(card.dioWrite1(diOnly, 7, RelayOnLevel), 0u);
        clock.advance(19);
        QCOMPARE(card.dioWrite1(diOnly, 7, RelayOffLevel), 0u);
        clock.advance(100);
        QCOMPARE(card.position(1), ilLeft);
    }

    // A travel time: a pulse of the switching time still moves the switch, which arrives the
    // travel time after its coil came on; shortening it lets a switch on its way arrive at once.
    // A wrong-input switch arrives at the input after the one pulled.
    void travelTimeAndWrongInput()
    {
        ManualClock clock;
        SimulatedCard card(clock);
        configure(card);
        card.setTravelTimeMs(300);
        QCOMPARE(card.dioWrite1(diOnly, 1, RelayOnLevel), 0u); // switch 0 to ilBottom
        clock.advance(SimulatedCard::DefaultSwitchingTimeMs);
        QCOMPARE(card.dioWrite1(diOnly, 1, RelayOffLevel), 0u);
        clock.advance(300 - SimulatedCard::DefaultSwitchingTimeMs - 1);
        QCOMPARE(feedback(card, 0), "1000");
        clock.advance(1);
        QCOMPARE(feedback(card, 0), "0100");

        QCOMPARE(card.dioWrite1(diOnly, 3, RelayOnLevel), 0u); // to ilTop
        QCOMPARE(card.dioWrite1(diOnly, 3, RelayOffLevel), 0u);
        clock.advance(100);
        QCOMPARE(feedback(card, 0), "0100"); // released before it pulled: no move under way

        QCOMPARE(card.dioWrite1(diOnly, 2, RelayOnLevel), 0u); // to ilLeft
        clock.advance(100);
        QCOMPARE(feedback(card, 0), "0100");
        card.setTravelTimeMs(0);
        QCOMPARE(feedback(card, 0), "0010");
        QCOMPARE(card.dioWrite1(diOnly, 2, RelayOffLevel), 0u);

        card.setWrongInput(0, true);
        QCOMPARE(card.dioWrite1(diOnly, 3, RelayOnLevel), 0u); // to ilTop: arrives at ilRight
        clock.advance(SimulatedCard::DefaultSwitchingTimeMs);
        QCOMPARE(feedback(card, 0), "1000");
    }

    // Until its port is an output a coil line drives nothing; configuring sets every line low.
    void portsAsConfigured()
    {
        ManualClock clock;
        SimulatedCard card(clock);
        QCOMPARE(card.outputMask(), 0);
        QCOMPARE(card.dioWrite1(diOnly, 1, RelayOnLevel), 0u);
        QVERIFY(!card.coilEnergised(1));
        clock.advance(50);
        QCOMPARE(card.position(0), ilRight);

        configure(card);
        QCOMPARE(card.outputMask(), 0x07);
        QVERIFY(!card.coilEnergised(1));
        QCOMPARE(card.dioWrite1(diOnly, 1, RelayOnLevel), 0u);
        uint8_t byte = 0;
        QCOMPARE(card.dioRead1(diOnly, 1, &byte), 0u); // an output line reads its own level
        QCOMPARE(byte, 1);
        configure(card);
        QVERIFY(!card.coilEnergised(1));

        // Masked: only the lines in the mask change, each to its bit.
        QCOMPARE(card.dioWrite1(diOnly, 0, RelayOnLevel), 0u);
        uint8_t outMask = 0x07, outMaskMask = 0x07, tristate = 0, tristateMask = 0xFF;
        uint8_t data[6] = {0xFE, 0, 0, 0, 0, 0};
        uint8_t mask[6] = {0x09, 0, 0, 0, 0, 0};
        QCOMPARE(
            card.dioConfigureMasked(diOnly, &outMask, &outMaskMask, data, mask, &tristate, &tristateMask),
            0u);
        QVERIFY(!card.coilEnergised(0));
        QVERIFY(card.coilEnergised(3));
        QCOMPARE(card.outputLatch(0), 0x08);
    }

    void faults()
    {
        ManualClock clock;
        SimulatedCard card(clock, {ilRight, ilBottom, ilLeft, ilTop, ilRight});
        configure(card);

        card.setContacts(0, Contacts::None);
        card.setContacts(3, Contacts::Two);
        QCOMPARE(feedback(card, 0), "0000");
        QCOMPARE(feedback(card, 3), "1001"); // ilTop and, cyclic, ilRight

        card.setStuck(2, true);
        QCOMPARE(card.dioWrite1(diOnly, 8, RelayOnLevel), 0u);
        clock.advance(100);
        QCOMPARE(feedback(card, 2), "0010");

        card.failCalls(Op::DioWrite1, 1349);
        QCOMPARE(card.dioWrite1(diOnly, 17, RelayOnLevel), 1349u);
        QVERIFY(!card.coilEnergised(17));
        card.failCalls(Op::DioWrite1, std::nullopt);
        card.failCalls(Op::GetDevices, 0);
        QCOMPARE(card.getDevices(), 0u);
        card.failCalls(Op::GetDevices, std::nullopt);

        // Unplugged: every call answers 1617, and the card is gone from the next re-scan on.
        QCOMPARE(card.dioWrite1(diOnly, 17, RelayOnLevel), 0u);
        card.setAttached(false);
        QVERIFY(!card.coilEnergised(17));
        QCOMPARE(card.getDevices(), 1u);
        uint8_t byte = 0;
        QCOMPARE(card.dioRead1(diOnly, 24, &byte), 1617u);
        QCOMPARE(card.dioWrite1(diOnly, 0, RelayOnLevel), 1617u);
        card.reloadDeviceLinks();
        QCOMPARE(card.getDevices(), 0u);
        clock.advance(100);
        QCOMPARE(card.position(4), ilRight); // the coil dropped before the switch moved

        card.setAttached(true);
        QCOMPARE(card.getDevices(), 0u);
        card.reloadDeviceLinks();
        QCOMPARE(card.getDevices(), 1u);
        QCOMPARE(card.outputMask(), 0);
        QCOMPARE(card.outputLatch(2), 0);
        QCOMPARE(feedback(card, 4), "1000");

        QCOMPARE(card.dioRead1(7, 24, &byte), SimulatedCard::StatusDeviceNotFound);
        QCOMPARE(card.dioRead1(diOnly, 48, &byte), SimulatedCard::StatusInvalidParameter);
    }
};

QTEST_GUILESS_MAIN(TestSimulatedCard)
#include "tst_simulatedcard.moc"
