/*
 * Checks which card createCard() picks for a given mix of environment variables and command-line
 * options. Each row of choice_data() drives one run of choice(), which sets the environment,
 * creates the card and compares its concrete type and note with the row. What is probed afterwards
 * depends on the expected kind: starting positions for a simulated card, returned statuses for an
 * absent one.
 */
#include "hardware/absentcard.h"
#include "hardware/cardfactory.h"
#include "hardware/librarycard.h"
#include "hardware/manualclock.h"
#include "hardware/simulatedcard.h"

#include <QTest>

class TestCardFactory : public QObject {
    Q_OBJECT

private slots:
    // The simulated card runs only when asked for; a library that cannot be loaded leaves the
    // program with no card, and the note (the log's first line) names the file, the loader's
    // reason and how to start on the simulated card instead.
    void choice_data()
    {
        QTest::addColumn<QByteArray>("cardVariable");
        QTest::addColumn<QByteArray>("libraryVariable");
        QTest::addColumn<bool>("simulateOption");
        QTest::addColumn<QString>("libraryOption");
        QTest::addColumn<QString>("kind");
        // Every string listed here must occur somewhere in the note; the list is empty for
        // "library" rows, whose note has to be empty.
        QTest::addColumn<QStringList>("noteNames");
        QTest::newRow("environment asks for simulation")
            << QByteArray("simulator") << QByteArray(FAKE_OSTREL) << false << QString() << "simulated"
            << QStringList{"TQM540_CARD=simulator"};
        QTest::newRow("--simulate") << QByteArray() << QByteArray(FAKE_OSTREL) << true << QString()
                                    << "simulated" << QStringList{"--simulate"};
        QTest::newRow("library") << QByteArray() << QByteArray(FAKE_OSTREL) << false << QString() << "library"
                                 << QStringList{};
        // The environment's path does not exist, so a library card can only come from the option.
        QTest::newRow("--card-library over the environment")
            << QByteArray() << QByteArray("/nonexistent/libOstrel.so") << false << QString(FAKE_OSTREL)
            << "library" << QStringList{};
        QTest::newRow("library missing")
            << QByteArray() << QByteArray("/nonexistent/libOstrel.so") << false << QString() << "absent"
            << QStringList{"/nonexistent/libOstrel.so", "--simulate"};
        // The two names are matched as one string, so the note must list both missing functions,
        // in this order, and not stop at the first.
        QTest::newRow("library lacks functions")
            << QByteArray() << QByteArray(FAKE_OSTREL_PARTIAL) << false << QString() << "absent"
            << QStringList{FAKE_OSTREL_PARTIAL, "DIO_ConfigureMasked, DIO_Write1", "--simulate"};
        QTest::newRow("not a library") << QByteArray() << QByteArray() << false << QString(TESTS_SOURCE_FILE)
                                       << "absent" << QStringList{TESTS_SOURCE_FILE, "--simulate"};
        QTest::newRow("relative --card-library")
            << QByteArray() << QByteArray() << false << QString("libOstrel.so") << "absent"
            << QStringList{"absolute path", "--simulate"};
    }
    void choice()
    {
        QFETCH(QByteArray, cardVariable);
        QFETCH(QByteArray, libraryVariable);
        QFETCH(bool, simulateOption);
        QFETCH(QString, libraryOption);
        QFETCH(QString, kind);
        QFETCH(QStringList, noteNames);
        // An empty value still replaces what the previous row set, so no row inherits another's
        // choice.
        qputenv("TQM540_CARD", cardVariable);
        qputenv("TQM540_CARD_LIBRARY", libraryVariable);
        qputenv("TQM540_SIM_POSITIONS", "2,2,2,2,4");
        ManualClock clock;

        const CardChoice choice = createCard(clock, CardRequest{simulateOption, libraryOption});

        // A failed QVERIFY returns from the test, so the dereferences below never meet a null
        // card.
        QVERIFY(choice.card);
        QCOMPARE(choice.simulated, kind == QLatin1String("simulated"));
        QCOMPARE(choice.note.isEmpty(), kind == QLatin1String("library"));
        for (const QString &name : noteNames)
            QVERIFY2(choice.note.contains(name), qPrintable(choice.note));
        if (kind == QLatin1String("simulated")) {
            auto *sim = dynamic_cast<SimulatedCard *>(choice.card.get());
            QVERIFY(sim);
            // Entries of TQM540_SIM_POSITIONS count from 0: the first, 2, reads back as ilBottom
            // and the fifth, 4, as ilTop.
            QCOMPARE(sim->position(0), ilBottom);
            QCOMPARE(sim->position(4), ilTop);
        } else if (kind == QLatin1String("library")) {
            QVERIFY(dynamic_cast<LibraryCard *>(choice.card.get()));
        } else {
            // As with no card attached: the status the status bar shows as "Device not found".
            QVERIFY(dynamic_cast<AbsentCard *>(choice.card.get()));
            QCOMPARE(choice.card->getDevices(), 0u);
            uint8_t byte = 0;
            QCOMPARE(choice.card->dioRead1(diOnly, 24, &byte), 2u);
            QCOMPARE(choice.card->dioWrite1(diOnly, 0, 255), 2u);
        }
    }
};

// The guiless main creates a QCoreApplication, so this test needs no display.
QTEST_GUILESS_MAIN(TestCardFactory)
#include "tst_cardfactory.moc"
