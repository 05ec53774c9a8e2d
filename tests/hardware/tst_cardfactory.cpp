#include "hardware/cardfactory.h"
#include "hardware/librarycard.h"
#include "hardware/manualclock.h"
#include "hardware/simulatedcard.h"

#include <QTest>

class TestCardFactory : public QObject {
    Q_OBJECT

private slots:
    void choice_data()
    {
        QTest::addColumn<QByteArray>("cardVariable");
        QTest::addColumn<QByteArray>("libraryVariable");
        QTest::addColumn<bool>("simulated");
        QTest::addColumn<QString>("reasonNames");
        QTest::newRow("forced") << QByteArray("simulator") << QByteArray(FAKE_OSTREL) << true
                                << "TQM540_CARD=simulator";
        QTest::newRow("library") << QByteArray() << QByteArray(FAKE_OSTREL) << false << QString();
        QTest::newRow("library missing")
            << QByteArray() << QByteArray("/nonexistent/libOstrel.so") << true << "/nonexistent/libOstrel.so";
        QTest::newRow("library lacks functions")
            << QByteArray() << QByteArray(FAKE_OSTREL_PARTIAL) << true << "DIO_ConfigureMasked, DIO_Write1";
    }
    void choice()
    {
        QFETCH(QByteArray, cardVariable);
        QFETCH(QByteArray, libraryVariable);
        QFETCH(bool, simulated);
        QFETCH(QString, reasonNames);
        qputenv("TQM540_CARD", cardVariable);
        qputenv("TQM540_CARD_LIBRARY", libraryVariable);
        qputenv("TQM540_SIM_POSITIONS", "2,2,2,2,4");
        ManualClock clock;

        const CardChoice choice = createCard(clock);

        QVERIFY(choice.card);
        QCOMPARE(choice.simulatedReason.isEmpty(), !simulated);
        QVERIFY2(choice.simulatedReason.contains(reasonNames), qPrintable(choice.simulatedReason));
        if (simulated) {
            auto *sim = dynamic_cast<SimulatedCard *>(choice.card.get());
            QVERIFY(sim);
            QCOMPARE(sim->position(0), ilBottom);
            QCOMPARE(sim->position(4), ilTop);
        } else {
            QVERIFY(dynamic_cast<LibraryCard *>(choice.card.get()));
        }
    }
};

QTEST_GUILESS_MAIN(TestCardFactory)
#include "tst_cardfactory.moc"
