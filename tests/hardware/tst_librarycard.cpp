#include "base/logstore.h"
#include "base/switchoptions.h"
#include "hardware/librarycard.h"
#include "hardware/manualclock.h"
#include "hardware/switchcontroller.h"
#include "support/followedrelays.h"

#include <QLibrary>
#include <QTest>

#include <memory>

// The binding against our stand-in library (fakeostrel.c), which records every call it receives.
class TestLibraryCard : public QObject {
    Q_OBJECT

private:
    QLibrary m_hooks{QStringLiteral(FAKE_OSTREL)};
    const char *(*m_calls)() = nullptr;
    void (*m_reset)() = nullptr;
    void (*m_setLines)(quint64) = nullptr;
    void (*m_setStatus)(quint32) = nullptr;

    QStringList calls() const
    {
        return QString::fromLatin1(m_calls()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_hooks.load(), qPrintable(m_hooks.errorString()));
        m_calls = reinterpret_cast<const char *(*)()>(m_hooks.resolve("FakeOstrel_Calls"));
        m_reset = reinterpret_cast<void (*)()>(m_hooks.resolve("FakeOstrel_Reset"));
        m_setLines = reinterpret_cast<void (*)(quint64)>(m_hooks.resolve("FakeOstrel_SetLines"));
        m_setStatus = reinterpret_cast<void (*)(quint32)>(m_hooks.resolve("FakeOstrel_SetStatus"));
        QVERIFY(m_calls && m_reset && m_setLines && m_setStatus);
    }
    void init()
    {
        m_reset();
        qunsetenv("TQM540_CARD_LIBRARY");
    }

    // Every argument reaches the library as given, and every result comes back.
    void callsPassThrough()
    {
        QString reason;
        const std::unique_ptr<LibraryCard> card = LibraryCard::load(QStringLiteral(FAKE_OSTREL), &reason);
        QVERIFY2(card, qPrintable(reason));
        m_setLines(quint64(1) << 30);

        QCOMPARE(card->getDevices(), 1u);
        QCOMPARE(card->reloadDeviceLinks(), 0u);
        uint8_t outMask = 0x07;
        uint8_t data[6] = {1, 2, 3, 4, 5, 6};
        QCOMPARE(card->dioConfigure(diOnly, 0, &outMask, data), 0u);
        uint8_t outMaskMask = 0x07, tristate = 0, tristateMask = 0xFF;
        uint8_t dataMask[6] = {0x09, 0, 0, 0, 0, 0x80};
        QCOMPARE(card->dioConfigureMasked(diOnly, &outMask, &outMaskMask, data, dataMask, &tristate,
                                          &tristateMask),
                 0u);
        QCOMPARE(card->dioWrite1(diOnly, 10, RelayOnLevel), 0u);
        uint8_t byte = 0;
        QCOMPARE(card->dioRead1(diOnly, 30, &byte), 0u);
        QCOMPARE(byte, 1);
        m_setStatus(1617);
        QCOMPARE(card->dioWrite1(diOnly, 10, RelayOffLevel), 1617u);

        QCOMPARE(
            calls(),
            (QStringList{"GetDevices()", "Ostrel_ReloadDeviceLinks()",
                         "DIO_Configure(4294967293, 0, 07, 01 02 03 04 05 06)",
                         "DIO_ConfigureMasked(4294967293, 07/07, 01 02 03 04 05 06/09 00 00 00 00 80, 00/ff)",
                         "DIO_Write1(4294967293, 10, 255)", "DIO_Read1(4294967293, 30, 00)",
                         "DIO_Write1(4294967293, 10, 0)"}));
    }

    // Start-up, a pulsed masked selection and a readback tick, as the library receives them.
    void controllerOverTheLibrary()
    {
        qputenv("TQM540_CARD_LIBRARY", FAKE_OSTREL);
        QString reason;
        const std::unique_ptr<LibraryCard> card = LibraryCard::load(&reason);
        QVERIFY2(card, qPrintable(reason));
        ManualClock clock;
        SwitchOptions options;
        options.bUseDIO_Write1 = false;
        LogStore log;
        FollowedRelays state;
        SwitchController ctl(*card, clock, options, log, state.relays);
        state.follow(ctl);
        // Relay index r stands at input r % 4 + 1: feedback line 24 + 5r for r < 4, 40 for r = 4.
        m_setLines(quint64(1) << 24 | quint64(1) << 29 | quint64(1) << 34 | quint64(1) << 39 |
                   quint64(1) << 40);

        ctl.InitCard();
        ctl.DetermineCurrentPositions();
        ctl.doSelectInput(3, ilRight); // lines 15 (old, ilTop) and 12
        ctl.ReadbackTimerTimer();

        QStringList reads;
        for (int line = 24; line < 44; ++line)
            reads.append(QStringLiteral("DIO_Read1(4294967293, %1, 00)").arg(line));
        const QStringList expected =
            QStringList{"Ostrel_ReloadDeviceLinks()", "DIO_Configure(4294967293, 0, 07, 00 00 00 00 00 00)",
                        "Ostrel_ReloadDeviceLinks()", "GetDevices()"} +
            reads +
            QStringList{"DIO_ConfigureMasked(4294967293, 07/07, 00 7f 00 00 00 00/00 90 00 00 00 00, 00/ff)",
                        "DIO_ConfigureMasked(4294967293, 07/07, 00 6f 00 00 00 00/00 90 00 00 00 00, 00/ff)",
                        "Ostrel_ReloadDeviceLinks()", "GetDevices()"} +
            reads;
        QCOMPARE(calls(), expected);
        for (int r = 0; r < RelayCount; ++r)
            QCOMPARE(state.relays[size_t(r)].ActualPosition, TLine(r % 4 + 1));
        QCOMPARE(state.relays[3].SelPosition, ilRight);
        QVERIFY(!state.relays[3].bReadbackCorrectly); // the stand-in's switches never move
        QVERIFY(state.relays[0].bReadbackCorrectly);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QStringList>("named"); // what the reason must name
        QTest::newRow("missing symbols")
            << QStringLiteral(FAKE_OSTREL_PARTIAL)
            << QStringList{QFileInfo(QStringLiteral(FAKE_OSTREL_PARTIAL)).fileName(),
                           "DIO_ConfigureMasked, DIO_Write1"};
        QTest::newRow("no such file")
            << "/nonexistent/libOstrel.so" << QStringList{"/nonexistent/libOstrel.so"};
        QTest::newRow("relative path")
            << "lib/libOstrel.so" << QStringList{"TQM540_CARD_LIBRARY", "absolute", "lib/libOstrel.so"};
    }
    void refusals()
    {
        QFETCH(QString, variable);
        QFETCH(QStringList, named);
        qputenv("TQM540_CARD_LIBRARY", variable.toLocal8Bit());
        QString reason;
        QVERIFY(!LibraryCard::load(&reason));
        for (const QString &text : named)
            QVERIFY2(reason.contains(text), qPrintable(reason));
    }
};

QTEST_GUILESS_MAIN(TestLibraryCard)
#include "tst_librarycard.moc"
