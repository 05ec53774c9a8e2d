#include "base/logstore.h"
#include "config/configfileerror.h"
#include "config/memini.h"
#include "hardware/manualclock.h"
#include "hardware/recordingcard.h"
#include "hardware/simulatedcard.h"
#include "hardware/switchcontroller.h"
#include "health/switchhealth.h"
#include "testfiles.h"
#include "unit/switchunit.h"
#include "unprivileged.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

// The unit with no window: every client's operations and the signals that keep views in step.
class TestSwitchUnit : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void startUpDiscoversAndWritesDefaultFile();
    void selectionIsToldAndConfirmed_data();
    void selectionIsToldAndConfirmed();
    void labelTextSetsFlagAndTells();
    void optionsAreToldOnlyWhenChanged();
    void saveThenLoadRoundTrip();
    void saveIsWholeOrNothing();
    void loadAsksBeforeDriving_data();
    void loadAsksBeforeDriving();
    void loadErrorNamesTheFile_data();
    void loadErrorNamesTheFile();
    void namedFileMustBeAConfiguration_data();
    void namedFileMustBeAConfiguration();
    void unconfirmedSelectionReadsOnlyItsSwitch();
    void startUpLinesStayTogether_data();
    void startUpLinesStayTogether();
    void ownFolderIsToldOnce_data();
    void ownFolderIsToldOnce();

private:
    void start(const SimulatedCard::Positions &positions = {ilRight, ilRight, ilRight, ilRight, ilRight});
    QString folder() const { return m_dir->path() + QStringLiteral("/Orvane/TQM540/"); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ManualClock> m_clock;
    SimulatedCard *m_card = nullptr;
    std::unique_ptr<SimulatedCard> m_inner; // the card behind a recording one; outlives the unit
    std::unique_ptr<SwitchUnit> m_unit;
};

void TestSwitchUnit::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_clock = std::make_unique<ManualClock>();
}

void TestSwitchUnit::cleanup()
{
    m_unit.reset();
    m_inner.reset();
    m_clock.reset();
    m_dir.reset();
}

void TestSwitchUnit::start(const SimulatedCard::Positions &positions)
{
    auto card = std::make_unique<SimulatedCard>(*m_clock, positions);
    m_card = card.get();
    m_unit = std::make_unique<SwitchUnit>(std::move(card), *m_clock, true, QStringLiteral("first line"));
    m_unit->setSharedDocumentsFolder(m_dir->path());
    QSignalSpy started(m_unit.get(), &SwitchUnit::startedUp);
    m_unit->startUp();
    m_unit->startUp(); // once only
    QCOMPARE(started.count(), 1);
}

void TestSwitchUnit::startUpDiscoversAndWritesDefaultFile()
{
    start({ilLeft, ilTop, ilRight, ilBottom, ilLeft});
    QCOMPARE(m_unit->log().line(0), QStringLiteral("first line"));
    QVERIFY(readFile(folder() + QStringLiteral("Default.RFSwitchConfig")).startsWith("[Relay 1]\r\n"));
    const std::array<TLine, 5> found{ilLeft, ilTop, ilRight, ilBottom, ilLeft};
    for (int r = 0; r < RelayCount; ++r) {
        QCOMPARE(int(m_unit->relay(r).SelPosition), int(found[size_t(r)]));
        QCOMPARE(int(m_unit->relay(r).ActualPosition), int(found[size_t(r)]));
    }
    QVERIFY(!m_unit->signalsChanged());
    QVERIFY(!m_unit->labelsChanged());
    QCOMPARE(m_unit->cardStatus().readyLabel, QStringLiteral("Ready"));
}

void TestSwitchUnit::selectionIsToldAndConfirmed_data()
{
    QTest::addColumn<bool>("pulse");
    QTest::addColumn<bool>("write1");
    QTest::newRow("pulse, single lines") << true << true;
    QTest::newRow("pulse, masked") << true << false;
    QTest::newRow("latch, single lines") << false << true;
    QTest::newRow("latch, masked") << false << false;
}

// A selection through the unit moves the switch, tells the views at once, and the readback run
// now (not at the next tick) confirms it.
void TestSwitchUnit::selectionIsToldAndConfirmed()
{
    QFETCH(bool, pulse);
    QFETCH(bool, write1);
    start();
    m_unit->setOption(&SwitchOptions::bPulseRelays, pulse);
    m_unit->setOption(&SwitchOptions::bUseDIO_Write1, write1);
    QSignalSpy positions(m_unit.get(), &SwitchUnit::selectionChanged);
    QSignalSpy flags(m_unit.get(), &SwitchUnit::changedFlagsChanged);

    m_unit->selectInput(2, ilTop);
    QVERIFY(!positions.isEmpty());
    QCOMPARE(positions.constFirst().constFirst().toInt(), 2);
    QVERIFY(m_unit->signalsChanged());
    QVERIFY(!flags.isEmpty());
    QCOMPARE(int(m_unit->relay(2).SelPosition), int(ilTop));
    QVERIFY(!m_unit->relay(2).bReadbackCorrectly);

    m_clock->advance(20); // the switching time, for latch mode
    m_unit->readbackNow();
    QCOMPARE(int(m_card->position(2)), int(ilTop));
    QCOMPARE(int(m_unit->relay(2).ActualPosition), int(ilTop));
    QVERIFY(m_unit->relay(2).bReadbackCorrectly);

    m_unit->selectInput(7, ilTop); // no such switch: nothing happens
    m_unit->selectInput(-1, ilTop);
}

void TestSwitchUnit::labelTextSetsFlagAndTells()
{
    start();
    QSignalSpy labels(m_unit.get(), &SwitchUnit::labelChanged);
    m_unit->setLabelText(3, LabelId::Left, QStringLiteral("<b>Amp</b>"));
    QCOMPARE(labels.count(), 1);
    QCOMPARE(labels.constFirst().at(0).toInt(), 3);
    QCOMPARE(labels.constFirst().at(1).toInt(), int(LabelId::Left));
    QCOMPARE(m_unit->relay(3).LabelText[size_t(LabelId::Left)], QStringLiteral("<b>Amp</b>"));
    QVERIFY(m_unit->labelsChanged());
}

void TestSwitchUnit::optionsAreToldOnlyWhenChanged()
{
    start();
    QSignalSpy options(m_unit.get(), &SwitchUnit::optionsChanged);
    m_unit->setOption(&SwitchOptions::bPulseRelays, true); // already on
    QCOMPARE(options.count(), 0);
    m_unit->setOption(&SwitchOptions::bAnimated, true);
    QCOMPARE(options.count(), 1);
    QVERIFY(m_unit->options().bAnimated);
}

// What one client saves, another unit loads: texts, positions (driven on the card) and options.
void TestSwitchUnit::saveThenLoadRoundTrip()
{
    start();
    m_unit->setLabelText(0, LabelId::Relay, QStringLiteral("Amp 1"));
    m_unit->selectInput(4, ilBottom);
    m_unit->setOption(&SwitchOptions::bShowPath, true);
    const QString path = m_dir->filePath(QStringLiteral("Bench.RFSwitchConfig"));
    QSignalSpy file(m_unit.get(), &SwitchUnit::currentFileChanged);
    m_unit->saveConfig(path);
    QCOMPARE(file.count(), 1);
    QCOMPARE(m_unit->currentConfigFilePath(), path);
    QVERIFY(!m_unit->labelsChanged());
    QVERIFY(!m_unit->signalsChanged());

    m_unit.reset();
    start();
    QSignalSpy labels(m_unit.get(), &SwitchUnit::labelChanged);
    m_unit->loadConfig(path); // no question: drives at once
    QCOMPARE(m_unit->relay(0).LabelText[size_t(LabelId::Relay)], QStringLiteral("Amp 1"));
    QCOMPARE(labels.count(), RelayCount * LabelCount);
    QVERIFY(m_unit->options().bShowPath);
    QCOMPARE(int(m_unit->relay(4).SelPosition), int(ilBottom));
    QCOMPARE(int(m_card->position(4)), int(ilBottom));
    QVERIFY(!m_unit->signalsChanged());
    QVERIFY(m_unit->log().text().contains(QStringLiteral("Loading RF Switch Positions from ") + path));
}

// A save replaces the file once: the labels, the positions and the options reach it together or
// not at all. Here the labels alone would push the file past the size a configuration may have, so
// a save that read the file again after writing them could not write the positions.
void TestSwitchUnit::saveIsWholeOrNothing()
{
    start();
    const QString path = m_dir->filePath(QStringLiteral("Bench.RFSwitchConfig"));
    QByteArray before = "[Bench]\r\nNotes=" + QByteArray(int(TMemIniFile::MaxFileBytes) - 1000, 'n') + "\r\n";
    writeFile(path, before);
    m_unit->setLabelText(0, LabelId::Relay, QString(2000, u'r'));
    m_unit->selectInput(2, ilTop);

    try {
        m_unit->saveConfig(path);
    } catch (const ConfigFileError &) {
        QCOMPARE(readFile(path), before);
        QVERIFY(m_unit->labelsChanged());
        QVERIFY(m_unit->signalsChanged());
        return;
    }
    const QByteArray after = readFile(path);
    QVERIFY(after.startsWith(before));
    QVERIFY(after.contains("RelayLabel=" + QByteArray(2000, 'r')));
    QVERIFY(after.contains("[Relay 3]\r\nInputBankLabel=INPUT BANK 3\r\nRelayLabel=RELAY 3\r\n"));
    QVERIFY(after.contains("TopLabel=LABEL\r\nRightLabel=LABEL\r\nSelPosition=4\r\n"));
    QVERIFY(after.contains("[DebugMode]\r\n"));
    QVERIFY(!m_unit->labelsChanged());
    QVERIFY(!m_unit->signalsChanged());
}

void TestSwitchUnit::loadAsksBeforeDriving_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("driven");
    QTest::newRow("yes") << int(SwitchUnit::Answer::Yes) << true;
    QTest::newRow("no") << int(SwitchUnit::Answer::No) << false;
    QTest::newRow("cancel") << int(SwitchUnit::Answer::Cancel) << false;
}

void TestSwitchUnit::loadAsksBeforeDriving()
{
    QFETCH(int, answer);
    QFETCH(bool, driven);
    start();
    const QString path = m_dir->filePath(QStringLiteral("Moves.RFSwitchConfig"));
    writeFile(path, "[Relay 2]\r\nSelPosition=4\r\n");
    QStringList asked;
    m_unit->loadConfig(path, [&](const QString &text) {
        asked.append(text);
        return SwitchUnit::Answer(answer);
    });
    QCOMPARE(asked.size(), 1);
    QVERIFY(asked.constFirst().contains(QStringLiteral("Input Bank 2 will change from 21 to 24")));
    QCOMPARE(m_card->position(1) == ilTop, driven);
    // Undriven, the switch still counts as changed against the file.
    QCOMPARE(m_unit->signalsChanged(), !driven);
}

// A file refused before it is read (a folder, a file over the size limit) changes nothing, and
// does not become the current file either: the next Save would write into it.
void TestSwitchUnit::loadErrorNamesTheFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("folder") << "folder"
                            << "Is a directory";
    QTest::newRow("over the size limit") << "large"
                                         << "a configuration file is at most";
}

void TestSwitchUnit::loadErrorNamesTheFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    start();
    const QString before = m_dir->filePath(QStringLiteral("Before.RFSwitchConfig"));
    writeFile(before, "[Options]\r\nbShowPath=1\r\n");
    m_unit->loadConfig(before);
    const QString path = m_dir->filePath(QStringLiteral("refused.RFSwitchConfig"));
    if (kind == u"folder") {
        QVERIFY(QDir().mkpath(path));
    } else {
        writeFile(path, "[Options]\r\nbShowPath=0\r\n");
        QVERIFY(QFile::resize(path, TMemIniFile::MaxFileBytes + 1));
    }
    QSignalSpy file(m_unit.get(), &SwitchUnit::currentFileChanged);
    try {
        m_unit->loadConfig(path);
        QFAIL("a refused file loaded");
    } catch (const ConfigFileError &error) {
        QVERIFY2(error.message().contains(path) && error.message().contains(reason),
                 qPrintable(error.message()));
    }
    QCOMPARE(m_unit->currentConfigFilePath(), before);
    QCOMPARE(file.count(), 0);
    QVERIFY(m_unit->options().bShowPath);
}

// A file named on a command line, by a second start or by a script must be a configuration:
// anything else is an error that names the reason, and nothing moves, not even the options.
// A name picked in the open dialog may still be new (an empty configuration).
void TestSwitchUnit::namedFileMustBeAConfiguration_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << "missing"
                             << "No such file or directory";
    QTest::newRow("dangling link") << "dangling"
                                   << "No such file or directory";
    QTest::newRow("link loop") << "loop"
                               << "Too many levels of symbolic links";
    QTest::newRow("unreadable") << "unreadable"
                                << "Permission denied";
    QTest::newRow("folder") << "folder"
                            << "Is a directory";
    QTest::newRow("FIFO") << "fifo"
                          << "Not a regular file";
    QTest::newRow("link to /dev/zero") << "devzero"
                                       << "Not a regular file";
    QTest::newRow("empty") << "empty"
                           << "Not a configuration file";
    QTest::newRow("binary") << "binary"
                            << "Not a configuration file";
    QTest::newRow("cut before its first section") << "cut"
                                                  << "Not a configuration file";
    QTest::newRow("one section") << "options" << QString();
}

void TestSwitchUnit::namedFileMustBeAConfiguration()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    start({ilLeft, ilLeft, ilLeft, ilLeft, ilLeft});
    // Reachable by the unprivileged user that the unreadable case reads as.
    QVERIFY(QFile::setPermissions(m_dir->path(), QFile::permissions(m_dir->path()) | QFile::ExeOther));
    const QString path = m_dir->filePath(QStringLiteral("Named.RFSwitchConfig"));
    const QByteArray name = QFile::encodeName(path);
    if (kind == u"dangling")
        QCOMPARE(::symlink("nowhere.RFSwitchConfig", name.constData()), 0);
    if (kind == u"loop")
        QCOMPARE(::symlink("Named.RFSwitchConfig", name.constData()), 0);
    if (kind == u"unreadable") {
        writeFile(path, "[Options]\r\nbShowPath=1\r\n");
        QVERIFY(QFile::setPermissions(path, {}));
    }
    if (kind == u"folder")
        QVERIFY(QDir().mkdir(path));
    if (kind == u"fifo")
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    if (kind == u"devzero")
        QCOMPARE(::symlink("/dev/zero", name.constData()), 0);
    if (kind == u"empty")
        writeFile(path, "");
    if (kind == u"binary")
        writeFile(path, QByteArray("\x7f"
                                   "ELF\x02\x01\x01\x00\x00\x00=\x00\xff",
                                   14));
    if (kind == u"cut")
        writeFile(path, "; written by TQM540\r\n[Rel");
    if (kind == u"options")
        writeFile(path, "[options]\r\nbShowPath=1\r\n");

    const SwitchOptions optionsBefore = m_unit->options();
    const qsizetype linesBefore = m_unit->log().lineCount();
    try {
        std::optional<ActAsUnprivilegedUser> unprivileged;
        if (kind == u"unreadable")
            unprivileged.emplace();
        m_unit->loadConfig(path, {}, SwitchUnit::FileOrigin::Named);
        QVERIFY2(reason.isEmpty(), "loaded");
    } catch (const ConfigFileError &error) {
        QVERIFY2(!reason.isEmpty(), qPrintable(error.message()));
        QVERIFY2(error.message().contains(path) && error.message().contains(reason),
                 qPrintable(error.message()));
    }
    if (reason.isEmpty()) {
        // A file with one section of a configuration loads: its options, every switch to its
        // reported input.
        QVERIFY(m_unit->options().bShowPath);
        QCOMPARE(m_unit->currentConfigFilePath(), path);
        return;
    }
    QCOMPARE(m_unit->currentConfigFilePath(), QString());
    // No "Loading ... from" and no card call: the one new line says why nothing was loaded.
    QCOMPARE(m_unit->log().lineCount(), linesBefore + 1);
    QVERIFY2(m_unit->log().line(linesBefore).contains(QStringLiteral("Configuration not loaded: ")),
             qPrintable(m_unit->log().line(linesBefore)));
    QCOMPARE(m_unit->options().bShowPath, optionsBefore.bShowPath);
    QCOMPARE(m_unit->options().bDefaultToESC, optionsBefore.bDefaultToESC);
    for (int r = 0; r < RelayCount; ++r)
        QCOMPARE(int(m_card->position(r)), int(ilLeft));

    if (kind == u"missing") {
        // The open dialog's rule stays: a new name loads as an empty configuration.
        m_unit->loadConfig(path);
        QCOMPARE(m_unit->currentConfigFilePath(), path);
    }
}

// A selection that does not confirm (a stuck switch) is read again, but only that switch's four
// contacts, and less often as the wait goes on; the whole card is read only by the readback
// ticks of their own.
void TestSwitchUnit::unconfirmedSelectionReadsOnlyItsSwitch()
{
    m_inner = std::make_unique<SimulatedCard>(*m_clock);
    SimulatedCard &inner = *m_inner;
    auto card = std::make_unique<RecordingCard>(inner, *m_clock);
    RecordingCard *recording = card.get();
    m_unit = std::make_unique<SwitchUnit>(std::move(card), *m_clock, true);
    m_unit->setSharedDocumentsFolder(m_dir->path());
    m_unit->health().setStorePath(QString());
    m_unit->startUp();
    inner.setStuck(1, true);
    m_unit->selectInput(1, ilTop);

    recording->calls.clear();
    bool finished = false;
    QList<int> left;
    m_unit->confirmSelections({1}, 1000, [&](const QList<int> &unconfirmed) {
        finished = true;
        left = unconfirmed;
    });
    QTRY_VERIFY_WITH_TIMEOUT(finished, 10000);
    QCOMPARE(left, QList<int>{1});

    // Switch 2's feedback lines are 28 to 31. A tick of the readback timer starts with the
    // re-scan and reads the whole card: set aside.
    int reads = 0;
    const QStringList calls = recording->calls;
    for (qsizetype i = 0; i < calls.size(); ++i) {
        if (calls.at(i).endsWith(QLatin1String("Ostrel_ReloadDeviceLinks()"))) {
            i += 21; // GetDevices and the twenty reads
            continue;
        }
        QVERIFY2(QRegularExpression(QStringLiteral("DIO_Read1\\(4294967293, (28|29|30|31)\\)$"))
                     .match(calls.at(i))
                     .hasMatch(),
                 qPrintable(calls.at(i)));
        ++reads;
    }
    // At once, then after 10, 20, 40, 80, 160, 160 ... ms: about a dozen reads of the switch in a
    // second, where a read every 10 ms would make a hundred.
    QVERIFY2(reads >= 4 && reads % 4 == 0 && reads / 4 <= 16, qPrintable(QString::number(reads)));
}

// When the user's own folder stands in for the shared one, the start-up step's log says so once,
// before the default file is written there; a shared folder adds no line.
void TestSwitchUnit::ownFolderIsToldOnce_data()
{
    QTest::addColumn<bool>("own");
    QTest::newRow("own folder") << true;
    QTest::newRow("shared folder") << false;
}

void TestSwitchUnit::ownFolderIsToldOnce()
{
    QFETCH(bool, own);
    const QString notice = QStringLiteral("The shared configuration folder cannot be written");
    auto card = std::make_unique<SimulatedCard>(
        *m_clock, SimulatedCard::Positions{ilRight, ilRight, ilRight, ilRight, ilRight});
    m_unit = std::make_unique<SwitchUnit>(std::move(card), *m_clock, true, QStringLiteral("first line"));
    m_unit->setSharedDocuments({m_dir->path(),
                                own ? ConfigPaths::SharedDocumentsSource::UserDocuments
                                    : ConfigPaths::SharedDocumentsSource::Machine,
                                own ? notice : QString()});
    m_unit->startUp();
    m_unit->startUp();

    QStringList lines;
    for (qsizetype i = 0; i < m_unit->log().lineCount(); ++i)
        lines << m_unit->log().line(i);
    QCOMPARE(lines.count(notice), own ? 1 : 0);
    QVERIFY(QFile::exists(folder() + QStringLiteral("Default.RFSwitchConfig")));
}

// The start-up lines run unbroken from the card's configuration to the discovery. A store not
// written yet is nothing to tell; a damaged one is told first, before the card's lines.
void TestSwitchUnit::startUpLinesStayTogether_data()
{
    QTest::addColumn<QByteArray>("store"); // empty: none yet
    QTest::newRow("no store yet") << QByteArray();
    QTest::newRow("damaged store") << QByteArray("{\"format\": 1, \"swit");
}

void TestSwitchUnit::startUpLinesStayTogether()
{
    QFETCH(QByteArray, store);
    auto card = std::make_unique<SimulatedCard>(*m_clock);
    m_unit = std::make_unique<SwitchUnit>(std::move(card), *m_clock, true, QStringLiteral("first line"));
    m_unit->setSharedDocumentsFolder(m_dir->path());
    const QString storePath = m_dir->filePath(QStringLiteral("state/health.json"));
    m_unit->health().setStorePath(storePath);
    if (!store.isEmpty()) {
        QVERIFY(QDir().mkpath(QFileInfo(storePath).absolutePath()));
        writeFile(storePath, store);
    }
    m_unit->startUp();

    QStringList lines;
    for (qsizetype i = 0; i < m_unit->log().lineCount(); ++i)
        lines << m_unit->log().line(i);
    const QStringList health = lines.filter(QRegularExpression(QStringLiteral("^Switch health: ")));
    QCOMPARE(health.size(), store.isEmpty() ? 0 : 1);
    if (!store.isEmpty())
        QCOMPARE(lines.indexOf(health.first()), 1); // right after the first line
    QVERIFY(lines.last().startsWith(QStringLiteral("Determining Current Relay Positions")));
}

QTEST_GUILESS_MAIN(TestSwitchUnit)
#include "tst_switchunit.moc"
