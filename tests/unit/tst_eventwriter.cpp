#include "base/logstore.h"
#include "config/configfileerror.h"
#include "hardware/manualclock.h"
#include "hardware/simulatedcard.h"
#include "hardware/switchcontroller.h"
#include "health/switchhealth.h"
#include "unit/switchunit.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

// The events of the log, the lines tqm540-server writes without --log-card-calls: one per event,
// none at rest, and kept apart from the card calls.
class TestEventWriter : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void quietAtRestOneLineForSelectionAndConfirmation();
    void unconfirmedSelectionFailsAfterASecond();
    void feedbackErrorOncePerStretch();
    void cardStateAsTheStatusBarEndsIt();
    void changesAreTold();
    void eventsOutliveCardCalls();

private:
    void start(const SimulatedCard::Positions &positions = {ilRight, ilRight, ilRight, ilRight, ilRight});
    // One readback tick ms after the last, as the timer runs them, with the event loop's turn after it.
    void tick(int ms = SwitchController::ReadbackIntervalMs);
    // The events since the last call, as "error: text", "warning: text", "info: text"; fails the test
    // when log() holds a line that is neither an event nor a card call.
    QStringList newEvents();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ManualClock> m_clock;
    SimulatedCard *m_card = nullptr;
    std::unique_ptr<SwitchUnit> m_unit;
    qsizetype m_seenEvents = 0;
};

void TestEventWriter::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_clock = std::make_unique<ManualClock>();
}

void TestEventWriter::cleanup()
{
    m_unit.reset();
    m_clock.reset();
    m_dir.reset();
}

void TestEventWriter::start(const SimulatedCard::Positions &positions)
{
    auto card = std::make_unique<SimulatedCard>(*m_clock, positions);
    m_card = card.get();
    m_unit = std::make_unique<SwitchUnit>(std::move(card), *m_clock, true, QStringLiteral("Simulated"));
    m_unit->setSharedDocumentsFolder(m_dir->path());
    m_unit->health().setStorePath(QString());
    m_unit->startUp();
    QCoreApplication::processEvents();
    m_seenEvents = m_unit->events().lineCount();
}

void TestEventWriter::tick(int ms)
{
    m_clock->advance(ms);
    m_unit->readbackNow();
    QCoreApplication::processEvents();
}

QStringList TestEventWriter::newEvents()
{
    static const char *const names[] = {"error", "warning", "info"};
    const LogStore &events = m_unit->events();
    QStringList lines;
    for (qsizetype i = m_seenEvents - events.droppedCount(); i < events.lineCount(); ++i) {
        const auto level = int(events.level(i));
        lines << (level < 3 ? QLatin1String(names[level]) : QLatin1String("card call")) +
                     QStringLiteral(": ") + events.line(i);
    }
    m_seenEvents = events.droppedCount() + events.lineCount();
    return lines;
}

// At rest a tick writes 21 card calls and no event, for a minute of ticks; a selection writes one
// line, and the readback that confirms it one more.
void TestEventWriter::quietAtRestOneLineForSelectionAndConfirmation()
{
    start();
    const qsizetype logBefore = m_unit->log().lineCount();
    for (int i = 0; i < 120; ++i)
        tick();
    QCOMPARE(newEvents(), QStringList());
    // At least: the readback timer may have run a tick of its own while the test ran.
    QVERIFY(m_unit->log().lineCount() - logBefore >= 120 * 21);
    for (qsizetype i = logBefore; i < m_unit->log().lineCount(); ++i)
        QVERIFY(isCardCall(m_unit->log().level(i)));

    m_unit->selectInput(0, ilBottom);
    QCOMPARE(newEvents(), QStringList{"info: Switch 1: input 2 selected, was input 1"});
    tick(SwitchController::ReadbackAfterSelectionMs);
    QCOMPARE(newEvents(), QStringList{"info: Switch 1: input 2 confirmed"});
    for (int i = 0; i < 120; ++i)
        tick();
    QCOMPARE(newEvents(), QStringList());

    m_unit->selectInput(0, ilBottom);
    tick(SwitchController::ReadbackAfterSelectionMs);
    QCOMPARE(newEvents(),
             (QStringList{"info: Switch 1: input 2 selected again", "info: Switch 1: input 2 confirmed"}));
}

// A switch that does not follow: nothing while it may still be moving, one error once it had the
// time a remote close waits, then nothing more while it stays so.
void TestEventWriter::unconfirmedSelectionFailsAfterASecond()
{
    start();
    m_card->setStuck(1, true);
    m_unit->selectInput(1, ilLeft);
    QCOMPARE(newEvents(), QStringList{"info: Switch 2: input 3 selected, was input 1"});
    tick(SwitchController::ReadbackAfterSelectionMs);
    tick(); // 700 ms after the selection began (its pulse and wait took 150)
    QCOMPARE(newEvents(), QStringList());
    tick(); // 1200 ms
    QCOMPARE(newEvents(), QStringList{"error: Switch 2: input 3 not confirmed: feedback shows input 1"});
    for (int i = 0; i < 10; ++i)
        tick();
    QCOMPARE(newEvents(), QStringList());
}

// A fault that the feedback shows is told when it starts and when it ends, not on every tick.
void TestEventWriter::feedbackErrorOncePerStretch()
{
    start();
    m_card->setContacts(3, SimulatedCard::Contacts::None);
    for (int i = 0; i < 5; ++i)
        tick();
    m_card->setContacts(3, SimulatedCard::Contacts::Two);
    tick();
    m_card->setContacts(3, SimulatedCard::Contacts::One);
    for (int i = 0; i < 5; ++i)
        tick();
    QCOMPARE(newEvents(), (QStringList{"error: Switch 4: feedback error: input 1 selected, no contact closed",
                                       "error: Switch 4: feedback error: input 1 selected, more than one "
                                       "contact closed",
                                       "info: Switch 4: feedback shows input 1 again"}));
}

// The card's state as the status bar shows it once a tick has run: a failure that the same tick's
// next call withdraws writes nothing; an unplugged card one line, and one more when it is back.
void TestEventWriter::cardStateAsTheStatusBarEndsIt()
{
    start();
    m_card->failCalls(SimulatedCard::Operation::DioRead1, SimulatedCard::StatusDeviceRemoved, 1, 3);
    tick();
    QCOMPARE(newEvents(), QStringList());

    m_card->setAttached(false);
    for (int i = 0; i < 5; ++i)
        tick();
    QCOMPARE(newEvents(), QStringList{"error: Card: Not Ready, Device not found"});
    m_card->setAttached(true);
    for (int i = 0; i < 5; ++i)
        tick();
    QCOMPARE(newEvents(), QStringList{"info: Card: Ready"});

    // A status that the status bar does not name is told by its number and the call, and, as the
    // bar stays "Ready", the log does not say "Not Ready" (it once did, beside a bar saying Ready).
    m_card->failCalls(SimulatedCard::Operation::DioRead1, 31);
    for (int i = 0; i < 3; ++i)
        tick();
    QCOMPARE(m_unit->cardStatus().readyLabel, QStringLiteral("Ready"));
    m_card->failCalls(SimulatedCard::Operation::DioRead1, std::nullopt);
    tick();
    QCOMPARE(newEvents(),
             (QStringList{"warning: Card: Ready, but Code 31 on DIORead1", "info: Card: Ready"}));
}

// Every change a client or the user makes, with what it was and what it became.
void TestEventWriter::changesAreTold()
{
    start();
    m_unit->setLabelText(0, LabelId::Relay, QStringLiteral("Amp"));
    m_unit->setOption(&SwitchOptions::bPulseRelays, false);
    m_unit->setOption(&SwitchOptions::bPulseRelays, false); // no change, no line
    m_unit->setRemoteState(SwitchUnit::RemoteState::RwLock);
    m_unit->setRemoteState(SwitchUnit::RemoteState::Local);
    const QString saved = m_dir->filePath(QStringLiteral("Bench.RFSwitchConfig"));
    m_unit->saveConfig(saved);
    const QString folder = m_dir->filePath(QStringLiteral("folder.RFSwitchConfig"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY_THROWS_EXCEPTION(ConfigFileError, m_unit->loadConfig(folder));
    const QStringList lines = newEvents();
    QCOMPARE(lines.mid(0, 5),
             (QStringList{"info: Switch 1: label \"RELAY 1\" changed to \"Amp\"",
                          "info: Option bPulseRelays off", "info: Remote control with the window locked out",
                          "info: Local control", "info: Configuration saved to " + saved}));
    // A folder is refused before anything is read or moves: the error alone is told.
    QVERIFY2(lines.size() == 6 && lines.at(5).startsWith("error: Configuration not loaded: ") &&
                 lines.at(5).contains(folder),
             qPrintable(lines.join(QLatin1Char('\n'))));
}

// A script that polls at full speed fills the log with card calls; the events stay reachable.
void TestEventWriter::eventsOutliveCardCalls()
{
    start();
    m_unit->selectInput(4, ilTop);
    for (qsizetype i = 0; i < LogStore::DefaultMaxLines / 4; ++i)
        m_unit->readContacts(i % RelayCount);
    QVERIFY(m_unit->log().droppedCount() > 0);
    QVERIFY(!m_unit->log().text().contains(QStringLiteral("Switch 5: input 4 selected")));
    QCOMPARE(m_unit->events().line(m_unit->events().lineCount() - 1),
             QStringLiteral("Switch 5: input 4 selected, was input 1"));
    QCOMPARE(m_unit->events().droppedCount(), 0);
}

QTEST_GUILESS_MAIN(TestEventWriter)
#include "tst_eventwriter.moc"
