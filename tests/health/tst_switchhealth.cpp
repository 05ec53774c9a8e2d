#include "base/logstore.h"
#include "base/switchoptions.h"
#include "hardware/manualclock.h"
#include "hardware/simulatedcard.h"
#include "hardware/switchcontroller.h"
#include "health/healthstore.h"
#include "health/switchhealth.h"
#include "support/followedrelays.h"
#include "testfiles.h"
#include "unprivileged.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using State = HealthTimeline::State;

// Plays a script on relay 0, one step per word:
//   dAB  drive from position A to position B (TLine ordinals), the card answering
//   xAB  the same drive with a failing card call
//   c w n t e  a readback: confirmed, wrong input, no contact, two contacts, communication error
void play(SwitchHealth &health, ManualClock &clock, const QString &script)
{
    for (const QString &step : script.split(u' ', Qt::SkipEmptyParts)) {
        clock.advance(50);
        const QChar kind = step.at(0);
        if (kind == u'd' || kind == u'x') {
            health.driven(0, TLine(step.at(1).digitValue()), TLine(step.at(2).digitValue()), kind == u'd');
            continue;
        }
        const ReadbackResult result = kind == u'c'   ? ReadbackResult::Confirmed
                                      : kind == u'w' ? ReadbackResult::WrongInput
                                      : kind == u'n' ? ReadbackResult::NoContact
                                      : kind == u't' ? ReadbackResult::TwoContacts
                                                     : ReadbackResult::CommunicationError;
        health.readback(0, result);
    }
}

InputCounters totals(const SwitchCounters &s)
{
    InputCounters sum;
    for (const InputCounters &i : s.inputs) {
        sum.operations += i.operations;
        sum.reDrives += i.reDrives;
        sum.confirmed += i.confirmed;
        sum.feedbackErrors += i.feedbackErrors;
    }
    return sum;
}

} // namespace

class TestSwitchHealth : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void countingRules_data();
    void countingRules();
    void countsLandOnTheDrivenInput();
    void fedByTheCardControl();

    void keepsCountersAcrossARestart();
    void interruptedWriteLeavesThePreviousStore();
    void storeCases_data();
    void storeCases();
    void storePathFollowsXdgStateHome();

    void warnsOnceAtNinetyPercent();
    void resetZeroesOneSwitchAndLogs();

    void timelineMergesRepeatsAndFindsBandsByTime();
    void timelineSummaryHoldsEachBucketsEnd();
    void timelineDropsOldestBeyondItsCap();

private:
    QString storePath() const { return m_dir->filePath(QStringLiteral("state/tqm540/health.json")); }
    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_savedStateHome;
};

void TestSwitchHealth::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_savedStateHome = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", m_dir->filePath(QStringLiteral("state")).toUtf8());
}

void TestSwitchHealth::cleanup()
{
    qputenv("XDG_STATE_HOME", m_savedStateHome);
    m_dir.reset();
}

void TestSwitchHealth::countingRules_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("operations");
    QTest::addColumn<int>("reDrives");
    QTest::addColumn<int>("confirmed");
    QTest::addColumn<int>("feedbackErrors");
    QTest::addColumn<int>("communicationErrors");

    QTest::newRow("move, confirmed once") << "d13 c c c" << 1 << 0 << 1 << 0 << 0;
    QTest::newRow("re-drive of the selected input") << "d11 c c" << 0 << 1 << 0 << 0 << 0;
    QTest::newRow("move from an unknown position") << "d63 c" << 1 << 0 << 1 << 0 << 0;
    QTest::newRow("stuck switch: one error per stretch") << "d13 w w w" << 1 << 0 << 0 << 1 << 0;
    QTest::newRow("stuck, driven again") << "d13 w w d33 w" << 1 << 1 << 0 << 2 << 0;
    QTest::newRow("slow switch, confirmed late") << "d13 n c" << 1 << 0 << 1 << 1 << 0;
    QTest::newRow("two contacts") << "d12 t t t" << 1 << 0 << 0 << 1 << 0;
    QTest::newRow("a contact that comes and goes") << "d12 c n c n" << 1 << 0 << 1 << 2 << 0;
    QTest::newRow("unplugged card at the drive") << "x13 e e e" << 0 << 0 << 0 << 0 << 1;
    QTest::newRow("unplugged card, plugged back") << "d13 e e c" << 1 << 0 << 1 << 0 << 1;
    // After a failed drive the switch still stands where it stood: the retry moves it, and a
    // return to the old input moves nothing.
    QTest::newRow("failed drive, retried") << "x13 e d33 c" << 1 << 0 << 1 << 0 << 1;
    QTest::newRow("failed drive, retried twice") << "x13 e x33 e d33 c" << 1 << 0 << 1 << 0 << 2;
    QTest::newRow("failed drive, then back") << "x13 e d31 c" << 0 << 1 << 0 << 0 << 1;
    // A call of the drive failed after its coil came on (the release, say): the feedback shows
    // that it moved the switch, which counts, where it once was lost from the counters.
    QTest::newRow("failed drive, found there after all") << "x13 c d33" << 1 << 1 << 1 << 0 << 1;
    QTest::newRow("non-input selections") << "d10 n n d05 w d56 t" << 0 << 0 << 0 << 0 << 0;
}

void TestSwitchHealth::countingRules()
{
    QFETCH(QString, script);
    QFETCH(int, operations);
    QFETCH(int, reDrives);
    QFETCH(int, confirmed);
    QFETCH(int, feedbackErrors);
    QFETCH(int, communicationErrors);
    ManualClock clock;
    SwitchHealth health(clock, QString());
    play(health, clock, script);

    const InputCounters sum = totals(health.switchCounters(0));
    QCOMPARE(sum.operations, quint64(operations));
    QCOMPARE(sum.reDrives, quint64(reDrives));
    QCOMPARE(sum.confirmed, quint64(confirmed));
    QCOMPARE(sum.feedbackErrors, quint64(feedbackErrors));
    QCOMPARE(health.switchCounters(0).communicationErrors, quint64(communicationErrors));
    for (int r = 1; r < RelayCount; ++r)
        QCOMPARE(health.switchCounters(r), SwitchCounters{});
}

void TestSwitchHealth::countsLandOnTheDrivenInput()
{
    ManualClock clock;
    SwitchHealth health(clock, QString());
    play(health, clock, QStringLiteral("d14 c d43 w d33 c d32 c"));

    const SwitchCounters &s = health.switchCounters(0);
    QCOMPARE(s.input(ilTop), (InputCounters{1, 0, 1, 0}));
    QCOMPARE(s.input(ilLeft), (InputCounters{1, 1, 0, 1}));
    QCOMPARE(s.input(ilBottom), (InputCounters{1, 0, 1, 0}));
    QCOMPARE(s.input(ilRight), InputCounters{});
}

// The card control's signals carry what the counting needs: a simulated unit with a stuck
// switch, two contacts and an unplugged card, driven and read back as the program does.
void TestSwitchHealth::fedByTheCardControl()
{
    ManualClock clock;
    SimulatedCard card(clock, {ilRight, ilRight, ilRight, ilRight, ilRight});
    SwitchOptions options;
    LogStore log;
    FollowedRelays state;
    SwitchController ctl(card, clock, options, log, state.relays);
    state.follow(ctl);
    SwitchHealth health(clock, QString());
    connect(&ctl, &SwitchController::inputDriven, &health, &SwitchHealth::driven);
    connect(&ctl, &SwitchController::readbackRead, &health, &SwitchHealth::readback);
    const auto tick = [&] {
        clock.advance(SwitchController::ReadbackAfterSelectionMs);
        ctl.ReadbackTimerTimer();
    };
    ctl.InitCard();
    ctl.DetermineCurrentPositions();

    ctl.doSelectInput(0, ilLeft); // moves and is confirmed
    tick();
    card.setStuck(1, true);
    ctl.doSelectInput(1, ilTop); // reads ilRight: wrong input
    tick();
    tick();
    card.setContacts(2, SimulatedCard::Contacts::Two);
    ctl.doSelectInput(2, ilRight); // re-drive; the readback finds two contacts
    tick();
    card.setAttached(false);
    ctl.doSelectInput(3, ilBottom); // no card: a communication error, no operation
    tick();

    QCOMPARE(health.switchCounters(0).input(ilLeft), (InputCounters{1, 0, 1, 0}));
    QCOMPARE(health.switchCounters(1).input(ilTop), (InputCounters{1, 0, 0, 1}));
    QCOMPARE(health.switchCounters(2).input(ilRight), (InputCounters{0, 1, 0, 1}));
    QCOMPARE(health.switchCounters(3).input(ilBottom), InputCounters{});
    QCOMPARE(health.switchCounters(3).communicationErrors, quint64(1));
    QCOMPARE(health.switchCounters(4).communicationErrors, quint64(1)); // its readback failed
}

void TestSwitchHealth::keepsCountersAcrossARestart()
{
    ManualClock clock;
    HealthCounters before;
    {
        SwitchHealth health(clock, storePath());
        health.load();
        play(health, clock, QStringLiteral("d13 c d32 w x21 d24 c"));
        health.setRatedLife(0, 1000);
        // Not written on every change: the write waits for the save delay or the exit.
        QVERIFY(!QFile::exists(storePath()));
        before = health.counters();
    }
    QVERIFY(QFile::exists(storePath()));

    SwitchHealth again(clock, storePath());
    QSignalSpy logged(&again, &SwitchHealth::logLine);
    again.load();
    QCOMPARE(again.counters(), before);
    QCOMPARE(again.switchCounters(0).ratedLife, quint64(1000));
    QCOMPARE(logged.count(), 0);
}

// A write cut short (here by the file size limit, as a full disk would) must leave the previous
// store: a store written in place would be truncated and read back as damaged.
void TestSwitchHealth::interruptedWriteLeavesThePreviousStore()
{
    ManualClock clock;
    SwitchHealth health(clock, storePath());
    health.load();
    play(health, clock, QStringLiteral("d13 c"));
    health.flush();
    const QByteArray previous = readFile(storePath());
    QVERIFY(previous.size() > 100);

    play(health, clock, QStringLiteral("d32 c"));
    QSignalSpy logged(&health, &SwitchHealth::logLine);
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    health.flush();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(readFile(storePath()), previous);
    QCOMPARE(logged.count(), 1);
    QVERIFY(logged.at(0).at(0).toString().contains(QLatin1String("cannot write")));
    // Shown, not only logged: the window puts the store state in its status bar.
    QCOMPARE(health.storeState(), SwitchHealth::StoreState::WriteFailed);
    QVERIFY(health.storeMessage().contains(storePath()));

    health.flush(); // the change is still owed and goes out once writing works again
    QCOMPARE(health.storeState(), SwitchHealth::StoreState::Ok);
    SwitchHealth again(clock, storePath());
    again.load();
    QCOMPARE(again.switchCounters(0).input(ilBottom).operations, quint64(1));
}

// What stands at the store's path, and what becomes of it: a damaged store is kept aside and a
// new one written; what cannot be read, or is no regular file of the store's folder, is left as
// it is and nothing is written through it; each says so in one log line and in the store state.
// A store only the user's own data may fill: a FIFO must not hang the start, /dev/zero must not
// be read, a link must not lead a write out of the folder.
void TestSwitchHealth::storeCases_data()
{
    using Store = SwitchHealth::StoreState;
    QTest::addColumn<QString>("kind");     // how the path is made: see storeCases()
    QTest::addColumn<QByteArray>("bytes"); // the file's bytes, where there is one
    QTest::addColumn<Store>("state");
    QTest::addColumn<QString>("said");   // in the one log line; empty: no line
    QTest::addColumn<quint64>("loaded"); // operations of switch 1 read from the store

    ManualClock clock;
    SwitchHealth health(clock, QString());
    play(health, clock, QStringLiteral("d13 c"));
    const QByteArray good = HealthStore::toJson(health.counters());

    QTest::newRow("missing") << "none" << QByteArray() << Store::Ok << QString() << quint64(0);
    QTest::newRow("good") << "file" << good << Store::Ok << QString() << quint64(1);
    QTest::newRow("garbage") << "file" << QByteArray("\x00\xff not json", 12) << Store::KeptAside << "damaged"
                             << quint64(0);
    QTest::newRow("cut short") << "file" << good.left(good.size() / 2) << Store::KeptAside << "damaged"
                               << quint64(0);
    QTest::newRow("other format") << "file" << QByteArray(good).replace("\"format\": 1", "\"format\": 2")
                                  << Store::KeptAside << "damaged" << quint64(0);
    QTest::newRow("wrong type") << "file"
                                << QByteArray(good).replace("\"operations\": 1", "\"operations\": \"1\"")
                                << Store::KeptAside << "damaged" << quint64(0);
    QTest::newRow("negative count") << "file"
                                    << QByteArray(good).replace("\"operations\": 1", "\"operations\": -1")
                                    << Store::KeptAside << "damaged" << quint64(0);
    QTest::newRow("four switches") << "file" << QByteArray(R"({"format": 1, "switches": [{}, {}, {}, {}]})")
                                   << Store::KeptAside << "damaged" << quint64(0);
    QTest::newRow("over the size limit") << "large" << good << Store::KeptAside << "damaged" << quint64(0);
    QTest::newRow("leftover temporary") << "leftover" << good << Store::Ok << QString() << quint64(1);
    QTest::newRow("link within the folder") << "inside" << good << Store::Ok << QString() << quint64(1);
    QTest::newRow("unreadable") << "unreadable" << good << Store::Unreadable
                                << "cannot be read (Permission denied)" << quint64(0);
    QTest::newRow("FIFO") << "fifo" << QByteArray() << Store::Refused << "Not a regular file" << quint64(0);
    QTest::newRow("link to /dev/zero")
        << "devzero" << QByteArray() << Store::Refused << "link out of" << quint64(0);
    QTest::newRow("folder") << "folder" << QByteArray() << Store::Refused << "Is a directory" << quint64(0);
    QTest::newRow("dangling link") << "dangling" << QByteArray() << Store::Refused << "link to nothing"
                                   << quint64(0);
    QTest::newRow("link out of the folder")
        << "outside" << good << Store::Refused << "link out of" << quint64(0);
}

void TestSwitchHealth::storeCases()
{
    using Store = SwitchHealth::StoreState;
    QFETCH(QString, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(Store, state);
    QFETCH(QString, said);
    QFETCH(quint64, loaded);

    // Reachable by the unprivileged user that the unreadable case reads as.
    QVERIFY(QFile::setPermissions(m_dir->path(), QFile::permissions(m_dir->path()) | QFile::ExeOther |
                                                     QFile::ReadOther | QFile::ExeGroup | QFile::ReadGroup));
    const QString path = storePath();
    const QString folder = QFileInfo(path).absolutePath();
    const QString outside = m_dir->filePath(QStringLiteral("elsewhere.json"));
    QVERIFY(QDir().mkpath(folder));
    const QByteArray name = QFile::encodeName(path);
    if (kind == u"file" || kind == u"leftover" || kind == u"unreadable" || kind == u"large")
        writeFile(path, bytes);
    if (kind == u"large")
        QVERIFY(QFile::resize(path, (1 << 20) + 1)); // sparse: no disk taken
    if (kind == u"leftover") {
        writeFile(path + QStringLiteral(".Xy12Zw"), "half a store");
        writeFile(path + QStringLiteral(".bak"), "the user's own");
    }
    if (kind == u"unreadable")
        QVERIFY(QFile::setPermissions(path, {}));
    if (kind == u"inside") {
        writeFile(folder + QStringLiteral("/real.json"), bytes);
        QCOMPARE(::symlink("real.json", name.constData()), 0);
    }
    if (kind == u"outside") {
        writeFile(outside, bytes);
        QCOMPARE(::symlink(QFile::encodeName(outside).constData(), name.constData()), 0);
    }
    if (kind == u"dangling")
        QCOMPARE(::symlink(QFile::encodeName(outside).constData(), name.constData()), 0);
    if (kind == u"devzero")
        QCOMPARE(::symlink("/dev/zero", name.constData()), 0);
    if (kind == u"fifo")
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    if (kind == u"folder")
        QVERIFY(QDir().mkdir(path));

    ManualClock clock;
    const auto health = std::make_unique<SwitchHealth>(clock, path);
    QSignalSpy logged(health.get(), &SwitchHealth::logLine);
    QSignalSpy stateChanged(health.get(), &SwitchHealth::storeStateChanged);
    {
        std::optional<ActAsUnprivilegedUser> unprivileged;
        if (kind == u"unreadable")
            unprivileged.emplace();
        health->load();
    }
    QCOMPARE(health->switchCounters(0).operations(), loaded);
    QCOMPARE(health->storeState(), state);
    QCOMPARE(stateChanged.count(), state == Store::Ok ? 0 : 1);
    QCOMPARE(health->storeMessage().isEmpty(), state == Store::Ok);
    QCOMPARE(logged.count(), said.isEmpty() ? 0 : 1);
    if (!said.isEmpty()) {
        const QString line = logged.at(0).at(0).toString();
        QVERIFY2(line.contains(said) && line.contains(path), qPrintable(line));
    }

    // A damaged store is moved aside whole, under a name that says so.
    const QStringList aside = QDir(folder).entryList({QStringLiteral("health.json.damaged-*")}, QDir::Files);
    QCOMPARE(aside.size(), state == Store::KeptAside ? 1 : 0);
    if (state == Store::KeptAside) {
        QVERIFY(readFile(folder + u'/' + aside.first()).startsWith(bytes));
        QVERIFY2(health->storeMessage().contains(aside.first()), qPrintable(health->storeMessage()));
    }
    if (kind == u"leftover") {
        QVERIFY(!QFile::exists(path + QStringLiteral(".Xy12Zw")));
        QVERIFY(QFile::exists(path + QStringLiteral(".bak")));
    }

    // Counting goes on; the next write makes a good store only where the store was a store.
    play(*health, clock, QStringLiteral("d12 c"));
    health->flush();
    const bool written = state == Store::Ok || state == Store::KeptAside;
    QCOMPARE(health->storeState(), state);
    HealthCounters read{};
    if (written) {
        QCOMPARE(HealthStore::load(path, read), HealthStore::LoadResult::Loaded);
        QCOMPARE(read[0].input(ilBottom).operations, quint64(1));
        QCOMPARE(read[0].operations(), loaded + 1);
    }
    if (kind == u"fifo" || kind == u"folder" || kind == u"devzero" || kind == u"dangling") {
        struct stat st{};
        QCOMPARE(::lstat(name.constData(), &st), 0);
        QVERIFY(kind == u"fifo"     ? S_ISFIFO(st.st_mode)
                : kind == u"folder" ? S_ISDIR(st.st_mode)
                                    : S_ISLNK(st.st_mode));
    }
    if (kind == u"dangling")
        QVERIFY(!QFile::exists(outside));
    if (kind == u"outside")
        QCOMPARE(readFile(outside), bytes);
    if (kind == u"unreadable") {
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        QCOMPARE(readFile(path), bytes);
    }
}

void TestSwitchHealth::storePathFollowsXdgStateHome()
{
    const QString state = m_dir->filePath(QStringLiteral("state"));
    QVERIFY(HealthStore::defaultPath(QStringLiteral("simulated"))
                .startsWith(state + QStringLiteral("/tqm540/health-")));
    QVERIFY(
        HealthStore::defaultPath(QStringLiteral("simulated")).endsWith(QStringLiteral("-simulated.json")));
    QCOMPARE(HealthStore::pathFor(QStringLiteral("/s"), QStringLiteral("bench 7/x"), QStringLiteral("card")),
             QStringLiteral("/s/tqm540/health-bench_7_x-card.json"));

    qputenv("XDG_STATE_HOME", "relative/path"); // not absolute: ignored, as the XDG rules say
    QVERIFY(HealthStore::defaultPath(QStringLiteral("card"))
                .startsWith(QDir::homePath() + QStringLiteral("/.local/state/tqm540/")));
}

void TestSwitchHealth::warnsOnceAtNinetyPercent()
{
    ManualClock clock;
    {
        SwitchHealth health(clock, storePath());
        health.load();
        health.setRatedLife(2, 10);
        QSignalSpy logged(&health, &SwitchHealth::logLine);
        QSignalSpy warned(&health, &SwitchHealth::lifeWarningChanged);
        TLine at = ilRight;
        const auto move = [&] {
            const TLine to = at == ilRight ? ilBottom : ilRight;
            health.driven(2, at, to, true);
            at = to;
        };
        for (int i = 0; i < 8; ++i)
            move();
        QVERIFY(!health.lifeWarning(2));
        QCOMPARE(logged.count(), 0);

        move(); // 9 of 10
        QVERIFY(health.lifeWarning(2));
        QCOMPARE(warned.count(), 1);
        QCOMPARE(warned.at(0).at(0).toInt(), 2);
        QCOMPARE(logged.count(), 1);
        QCOMPARE(
            logged.at(0).at(0).toString(),
            QStringLiteral("Switch health: switch 3 has used 90 % of its rated life (9 of 10 operations)"));
        move();
        move();
        QCOMPARE(logged.count(), 1);
        QCOMPARE(warned.count(), 1);
    }
    // Said once for good: a restart shows the warning but does not log it again.
    SwitchHealth again(clock, storePath());
    QSignalSpy logged(&again, &SwitchHealth::logLine);
    again.load();
    QVERIFY(again.lifeWarning(2));
    QVERIFY(!again.lifeWarning(1));
    again.driven(2, ilRight, ilBottom, true);
    QCOMPARE(logged.count(), 0);
}

void TestSwitchHealth::resetZeroesOneSwitchAndLogs()
{
    ManualClock clock;
    SwitchHealth health(clock, QString());
    health.setRatedLife(1, 2);
    health.driven(1, ilRight, ilTop, true);
    health.driven(1, ilTop, ilRight, true);
    health.driven(0, ilRight, ilTop, true);
    QVERIFY(health.lifeWarning(1));
    QSignalSpy logged(&health, &SwitchHealth::logLine);
    QSignalSpy warned(&health, &SwitchHealth::lifeWarningChanged);

    health.resetSwitch(1);
    QCOMPARE(health.switchCounters(1).operations(), quint64(0));
    QCOMPARE(health.switchCounters(1).ratedLife, quint64(2));
    QCOMPARE(health.switchCounters(0).operations(), quint64(1));
    QVERIFY(!health.lifeWarning(1));
    QCOMPARE(warned.count(), 1);
    QCOMPARE(logged.count(), 1);
    QCOMPARE(logged.at(0).at(0).toString(),
             QStringLiteral("Switch health: the counters of switch 2 were reset (2 operations before)"));
}

void TestSwitchHealth::timelineMergesRepeatsAndFindsBandsByTime()
{
    ManualClock clock(1000);
    SwitchHealth health(clock, QString());
    play(health, clock, QStringLiteral("d13 c c c d32 w w c"));
    // 1050 driven to ilLeft, 1100 confirmed (1150, 1200 add nothing), 1250 driven to ilBottom,
    // 1300 wrong input (1350 adds nothing), 1400 confirmed.
    const HealthTimeline &t = health.timeline();
    QCOMPARE(t.bandCount(0), 5);
    QCOMPARE(t.bandCount(1), 0);
    const auto expect = [&](qsizetype i, qint64 ms, TLine input, State state) {
        const HealthTimeline::Band b = t.band(0, i);
        QCOMPARE(b.startMs, ms);
        QCOMPARE(b.input, input);
        QCOMPARE(b.state, state);
    };
    expect(0, 1050, ilLeft, State::Driven);
    expect(1, 1100, ilLeft, State::Confirmed);
    expect(2, 1250, ilBottom, State::Driven);
    expect(3, 1300, ilBottom, State::WrongInput);
    expect(4, 1400, ilBottom, State::Confirmed);

    QCOMPARE(t.bandAt(0, 1049), -1);
    QCOMPARE(t.bandAt(0, 1050), 0);
    QCOMPARE(t.bandAt(0, 1249), 1);
    QCOMPARE(t.bandAt(0, 1300), 3);
    QCOMPARE(t.bandAt(0, 999'999), 4);
    QCOMPARE(t.errorFrom(0, 0), 3);
    QCOMPARE(t.errorFrom(0, 1300), 3);
    QCOMPARE(t.errorFrom(0, 1301), -1);
}

// Bucket k of the summary covers [k * 16 s, (k + 1) * 16 s) on a timeline from 0.
void TestSwitchHealth::timelineSummaryHoldsEachBucketsEnd()
{
    constexpr qint64 B = HealthTimeline::SummaryMs;
    HealthTimeline t(0, 4);
    QVERIFY(t.summaryFirst(0) > t.summaryLast(0)); // nothing yet
    t.append(0, 2 * B + 100, ilLeft, State::Driven);
    t.append(0, 2 * B + 150, ilLeft, State::Confirmed);
    t.append(0, 5 * B + 10, ilLeft, State::WrongInput);
    t.append(0, 5 * B + 500, ilLeft, State::Confirmed);
    t.append(0, 6 * B, ilLeft, State::CommunicationError);
    QCOMPARE(t.summaryFirst(0), 2);
    QCOMPARE(t.summaryLast(0), 6);
    const auto expect = [&](qint64 bucket, State state, bool feedback, bool communication) {
        const HealthTimeline::Summary s = t.summary(0, bucket);
        QCOMPARE(s.input, ilLeft);
        QCOMPARE(s.state, state);
        QCOMPARE(s.feedbackError, feedback);
        QCOMPARE(s.communicationError, communication);
    };
    expect(2, State::Confirmed, false, false); // the last of two bands in the bucket
    expect(3, State::Confirmed, false, false); // quiet buckets hold what held before them
    expect(4, State::Confirmed, false, false);
    expect(5, State::Confirmed, true, false); // a mark in the bucket, though it ends confirmed
    expect(6, State::CommunicationError, false, true);

    // Past the cap of four bands the oldest goes (the first drive went with the fifth band), and
    // with it the buckets before the first band kept.
    QCOMPARE(t.band(0, 0).startMs, 2 * B + 150);
    t.append(0, 9 * B, ilTop, State::Driven);
    QCOMPARE(t.band(0, 0).startMs, 5 * B + 10);
    QCOMPARE(t.summaryFirst(0), 5);
    QCOMPARE(t.summaryLast(0), 9);
    QCOMPARE(t.summary(0, 8).state, State::CommunicationError);
    QCOMPARE(t.summary(0, 9).input, ilTop);
}

void TestSwitchHealth::timelineDropsOldestBeyondItsCap()
{
    HealthTimeline t(0, 3);
    for (int i = 0; i < 5; ++i)
        t.append(4, i * 10, i % 2 ? ilRight : ilTop, State::Confirmed);
    QCOMPARE(t.bandCount(4), 3);
    QCOMPARE(t.droppedCount(4), 2);
    QCOMPARE(t.band(4, 0).startMs, 20);
    QCOMPARE(t.bandAt(4, 5), -1);            // dropped history is before the first band kept
    t.append(4, 5, ilBottom, State::Driven); // a time before the last band's start takes that start
    QCOMPARE(t.band(4, 2).startMs, 40);
}

QTEST_GUILESS_MAIN(TestSwitchHealth)
#include "tst_switchhealth.moc"
