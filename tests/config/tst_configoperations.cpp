#include "config/configfileerror.h"
#include "config/configoperations.h"
#include "testfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Byte literals that may hold NUL bytes.
#define BYTES(s) QByteArray(s, sizeof(s) - 1)

namespace {

using Answer = ConfigOperations::Answer;
using Positions = std::array<TLine, RelayCount>;

// One call of the select callback. The equality lets QCOMPARE compare whole lists, so the calls,
// their order and their number are checked at once.
struct Selection {
    int relayIndex;
    TLine line;
    friend bool operator==(const Selection &, const Selection &) = default;
};

// The file a fresh window writes: the frames' own texts, every switch at ilRight, the options of
// a new window.
QByteArray freshFile()
{
    QByteArray bytes;
    // Sections count from 1, relay indexes from 0: [Relay 3] belongs to m_relays[2].
    for (int n = 1; n <= 5; ++n) {
        const QByteArray d = QByteArray::number(n);
        bytes += "[Relay " + d + "]\r\n";
        bytes += "InputBankLabel=INPUT BANK " + d + "\r\n";
        bytes += "RelayLabel=RELAY " + d + "\r\n";
        bytes += "OutputLabel=LABEL\r\n";
        bytes += "OutputNameLabel=OUTPUT " + d + "\r\n";
        bytes += "BottomLabel=LABEL\r\nLeftLabel=LABEL\r\nTopLabel=LABEL\r\nRightLabel=LABEL\r\n";
        bytes += "SelPosition=1\r\n\r\n";
    }
    bytes += "[Options]\r\nbAnimated=0\r\nbDefaultToESC=0\r\nbShowPath=0\r\n\r\n";
    bytes += "[DebugMode]\r\nbPulseRelays=1\r\nbUseDIO_Write1=1\r\nbSimulateSuccess=0\r\nEnabled=0\r\n\r\n";
    return bytes;
}

} // namespace

// Meta types, so that both can be columns of a data table. The alias Positions also keeps the
// comma of the std::array out of the macro, which would take it for a second argument.
Q_DECLARE_METATYPE(Answer)
Q_DECLARE_METATYPE(Positions)

class TstConfigOperations final : public QObject {
    Q_OBJECT

private slots:
    void init();

    void newFileHasEveryKeyInOrder();
    void savesMergeIntoFile_data();
    void savesMergeIntoFile();
    void labelTextsRoundTrip();
    void loadSettings_data();
    void loadSettings();
    void loadTextLabels();
    void loadSwitchPositions_data();
    void loadSwitchPositions();
    void positionsChangedFollowsSavesAndLoads();
    void badFilesLoadDefaults_data();
    void badFilesLoadDefaults();
    void unreadableFileRaisesNamingIt_data();
    void unreadableFileRaisesNamingIt();
    void failedLabelSaveKeepsFlag();
    void createConfigFile_data();
    void createConfigFile();
    void saveIntoConfigFolderFollowsNoLink_data();
    void saveIntoConfigFolderFollowsNoLink();
    void configFolderThatIsALink_data();
    void configFolderThatIsALink();

private:
    QString path(const QString &name = QStringLiteral("Bench.RFSwitchConfig")) const
    {
        return m_dir->filePath(name);
    }
    // The configuration folder of m_dir, the operations' shared documents folder.
    QString configFolder() const { return m_dir->filePath(QStringLiteral("Orvane/TQM540/")); }
    void saveAll(const QString &fileName);
    void loadAll();

    std::unique_ptr<QTemporaryDir> m_dir;
    // The object under test holds references to these four, so a test prepares its input here and
    // finds the results here. They are declared before m_ops and so outlive it.
    ConfigOperations::RelayStates m_relays;
    SwitchOptions m_options;
    bool m_labelsChanged = false;
    QString m_currentPath;
    std::unique_ptr<ConfigOperations> m_ops;

    // What the callbacks recorded since init().
    QStringList m_log;
    QList<Selection> m_selections;
    QStringList m_questions;
    // What the confirm callback replies. With No, a load that would change a reported input drives
    // nothing unless the test chooses otherwise.
    Answer m_answer = Answer::No;
    QList<bool> m_debugVisible;
    QStringList m_pathsSet;
    // The value of bShowPath at the moment of each entry in m_pathsSet, which shows whether the
    // options were loaded before the path was set.
    QList<bool> m_showPathWhenPathSet;
    int m_labelsLoaded = 0;
};

void TstConfigOperations::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    for (int i = 0; i < RelayCount; ++i)
        m_relays[size_t(i)] = RelayState::forRelay(i);
    m_options = SwitchOptions{};
    m_labelsChanged = false;
    m_currentPath.clear();
    m_log.clear();
    m_selections.clear();
    m_questions.clear();
    m_answer = Answer::No;
    m_debugVisible.clear();
    m_pathsSet.clear();
    m_showPathWhenPathSet.clear();
    m_labelsLoaded = 0;

    m_ops = std::make_unique<ConfigOperations>(m_relays, m_options, m_labelsChanged, m_currentPath);
    m_ops->sharedDocumentsFolder = [this] { return m_dir->path(); };
    m_ops->log = [this](const QString &line) { m_log.append(line); };
    m_ops->select = [this](int relayIndex, TLine line) {
        m_selections.append({relayIndex, line});
        m_relays[size_t(relayIndex)].SelPosition = line;
    };
    m_ops->confirm = [this](const QString &text) {
        m_questions.append(text);
        return m_answer;
    };
    m_ops->setDebugButtonVisible = [this](bool visible) { m_debugVisible.append(visible); };
    m_ops->setCurrentPath = [this](const QString &p) {
        m_pathsSet.append(p);
        m_showPathWhenPathSet.append(m_options.bShowPath);
        m_currentPath = p;
    };
    m_ops->keepSelection = [this](int relayIndex) {
        m_relays[size_t(relayIndex)].SelPosition = m_relays[size_t(relayIndex)].ActualPosition;
    };
    m_ops->labelsLoaded = [this](const ConfigOperations::LabelTexts &texts) {
        ++m_labelsLoaded;
        for (int r = 0; r < RelayCount; ++r)
            m_relays[size_t(r)].LabelText = texts[size_t(r)];
    };
}

// Names no parts: the default is all three, as the complete file in newFileHasEveryKeyInOrder()
// shows.
void TstConfigOperations::saveAll(const QString &fileName)
{
    m_ops->Save(fileName);
}

// Loads all three parts from m_currentPath, which the test has to set first.
void TstConfigOperations::loadAll()
{
    m_ops->Load();
}

// A save of the three parts writes, into a new file, the 66 lines of a fresh window.
void TstConfigOperations::newFileHasEveryKeyInOrder()
{
    // Set beforehand, so that the last check shows the save clearing it.
    m_labelsChanged = true;
    saveAll(path());
    QCOMPARE(readFile(path()), freshFile());
    // Five relay sections of 11 lines, the blank one included, 5 lines of options and 6 of debug
    // mode: 55 + 5 + 6 = 66.
    QCOMPARE(freshFile().count("\r\n"), 66);
    QVERIFY(!m_labelsChanged);
}

// Each part saved into an existing file: keys found in any letter case are replaced in place (the key
// takes the program's spelling, the section keeps the file's), other sections, keys and loose
// lines stay, duplicates after the first are left alone, and the file keeps its encoding.
void TstConfigOperations::savesMergeIntoFile_data()
{
    QTest::addColumn<int>("saver"); // 0 labels, 1 positions, 2 settings
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    // The sections a save of the positions appends when the file has none for relays 2 to 5.
    const QByteArray relays2to5 = [] {
        QByteArray b;
        for (int n = 2; n <= 5; ++n)
            b += "[Relay " + QByteArray::number(n) + "]\r\nSelPosition=1\r\n\r\n";
        return b;
    }();

    // The first selposition matches despite its case and blanks and becomes SelPosition=1; the
    // second, SELPOSITION=2, is left alone. The line "note" stays inside its section, while the
    // two lines before the first section are not in the result. Each section ends with a blank
    // line afterwards.
    QTest::newRow("positions: letter case, duplicates, loose lines")
        << 1
        << QByteArray(
               "; made by hand\r\nstray=1\r\n[relay 1]\r\n  selposition = 4 \r\nnote\r\nSELPOSITION=2\r\n"
               "[Bench]\r\nOwner=Lab 3\r\n")
        << QByteArray(
               "[relay 1]\r\nSelPosition=1\r\nnote\r\nSELPOSITION=2\r\n\r\n[Bench]\r\nOwner=Lab 3\r\n\r\n" +
               relays2to5);
    // The keys found keep their order, so Enabled stays ahead of bPulseRelays, and the missing
    // ones follow in the usual order. Enabled goes from 1 to 0 although no option in the fixture
    // stands for it.
    QTest::newRow("settings: in place, missing ones appended, Enabled cleared")
        << 2 << QByteArray("[DEBUGMODE]\r\nenabled=1\r\nbPulseRelays=0\r\n[options]\r\nbShowPath=1\r\n")
        << QByteArray(
               "[DEBUGMODE]\r\nEnabled=0\r\nbPulseRelays=1\r\nbUseDIO_Write1=1\r\nbSimulateSuccess=0\r\n\r\n"
               "[options]\r\nbShowPath=0\r\nbAnimated=0\r\nbDefaultToESC=0\r\n\r\n");
    // The label is not part of this save, so its two-byte characters must come through unchanged.
    QTest::newRow("positions: UTF-8 file stays UTF-8 with its mark")
        << 1 << QByteArray("\xEF\xBB\xBF[Relay 1]\r\nRelayLabel=\xC3\xA9t\xC3\xA9\r\nSelPosition=3\r\n")
        << QByteArray("\xEF\xBB\xBF[Relay 1]\r\nRelayLabel=\xC3\xA9t\xC3\xA9\r\nSelPosition=1\r\n\r\n" +
                      relays2to5);
    // The digits are written as \x31 and \x34 because a 1 or 4 straight after \0 would be read as
    // part of the octal escape. The file has a bare line feed and no line end at its close; the
    // result has CR LF throughout.
    QTest::newRow("positions: UTF-16 big-endian stays big-endian")
        << 1 << BYTES("\xFE\xFF\0[\0R\0e\0l\0a\0y\0 \0\x31\0]\0\n\0S\0e\0l\0P\0o\0s\0i\0t\0i\0o\0n\0=\0\x34")
        << [&] {
               QByteArray b = BYTES("\xFE\xFF");
               const QString text =
                   QStringLiteral("[Relay 1]\r\nSelPosition=1\r\n\r\n") + QString::fromLatin1(relays2to5);
               // High byte first, so '[' becomes 00 5B.
               for (QChar c : text)
                   b += char(c.unicode() >> 8), b += char(c.unicode() & 0xFF);
               return b;
           }();

    // RightLabel stays first because the file had it there, and the seven other labels follow
    // after SelPosition. That key keeps its 4, since a save of the labels does not touch
    // positions.
    QTest::newRow("labels: replaced in place, the others appended")
        << 0 << QByteArray("[Relay 1]\r\nrightlabel=Old\r\nSelPosition=4\r\n") <<
        [] {
            QByteArray b = "[Relay 1]\r\nRightLabel=LABEL\r\nSelPosition=4\r\nInputBankLabel=INPUT BANK 1\r\n"
                           "RelayLabel=RELAY 1\r\nOutputLabel=LABEL\r\nOutputNameLabel=OUTPUT 1\r\n"
                           "BottomLabel=LABEL\r\nLeftLabel=LABEL\r\nTopLabel=LABEL\r\n\r\n";
            for (int n = 2; n <= 5; ++n) {
                const QByteArray d = QByteArray::number(n);
                b += "[Relay " + d + "]\r\nInputBankLabel=INPUT BANK " + d + "\r\nRelayLabel=RELAY " + d +
                     "\r\nOutputLabel=LABEL\r\nOutputNameLabel=OUTPUT " + d +
                     "\r\nBottomLabel=LABEL\r\nLeftLabel=LABEL\r\nTopLabel=LABEL\r\nRightLabel=LABEL\r\n\r\n";
            }
            return b;
        }();
}

void TstConfigOperations::savesMergeIntoFile()
{
    QFETCH(int, saver);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    writeFile(path(), before);
    switch (saver) {
    case 0: m_ops->Save(path(), ConfigOperations::Labels); break;
    case 1: m_ops->Save(path(), ConfigOperations::Positions); break;
    default: m_ops->Save(path(), ConfigOperations::Settings); break;
    }
    QCOMPARE(readFile(path()), after);
}

// Texts go out unchanged and come back trimmed; an empty text stays empty, '=' stays in the text,
// Windows-1252 characters keep their bytes.
void TstConfigOperations::labelTextsRoundTrip()
{
    // A reference into m_relays, so after the load below it shows the loaded texts of relay 2.
    auto &texts = m_relays[1].LabelText;
    texts[size_t(LabelId::Relay)] = QStringLiteral("  RF A  ");
    texts[size_t(LabelId::Left)] = QString();
    texts[size_t(LabelId::Top)] = QStringLiteral("a=b = c");
    texts[size_t(LabelId::Bottom)] = QStringLiteral("Caf\u00e9 \u20ac5");
    texts[size_t(LabelId::Right)] = QStringLiteral("<b>bold</b>");
    m_ops->Save(path(), ConfigOperations::Labels);

    const QByteArray bytes = readFile(path());
    // In Windows-1252 the e with acute is E9 and the euro sign 80. The literal is split after
    // \x80, since the digit 5 would otherwise be taken into the hex escape.
    QVERIFY(bytes.contains(
        "[Relay 2]\r\nInputBankLabel=INPUT BANK 2\r\nRelayLabel=  RF A  \r\nOutputLabel=LABEL\r\n"
        "OutputNameLabel=OUTPUT 2\r\nBottomLabel=Caf\xE9 \x80"
        "5\r\nLeftLabel=\r\n"
        "TopLabel=a=b = c\r\nRightLabel=<b>bold</b>\r\n\r\n"));

    // Overwritten so that a text found after the load can only have come from the file.
    for (RelayState &relay : m_relays)
        relay.LabelText.fill(QStringLiteral("unchanged"));
    m_currentPath = path();
    m_labelsChanged = true;
    m_ops->Load(ConfigOperations::Labels);
    QCOMPARE(texts[size_t(LabelId::Relay)], QStringLiteral("RF A"));
    QCOMPARE(texts[size_t(LabelId::Left)], QString());
    QCOMPARE(texts[size_t(LabelId::Top)], QStringLiteral("a=b = c"));
    QCOMPARE(texts[size_t(LabelId::Bottom)], QStringLiteral("Caf\u00e9 \u20ac5"));
    QCOMPARE(texts[size_t(LabelId::Right)], QStringLiteral("<b>bold</b>"));
    QCOMPARE(m_relays[4].LabelText[size_t(LabelId::OutputName)], QStringLiteral("OUTPUT 5"));
    QVERIFY(!m_labelsChanged);
    // One call for all five relays, not one for each.
    QCOMPARE(m_labelsLoaded, 1);
}

void TstConfigOperations::loadSettings_data()
{
    QTest::addColumn<QByteArray>("file"); // empty: no file at the path
    // bShowPath, bAnimated, bDefaultToESC, bPulseRelays, bUseDIO_Write1, bSimulateSuccess, Enabled
    QTest::addColumn<QList<bool>>("expected");

    // The defaults for missing keys differ from a new SwitchOptions: bShowPath and bDefaultToESC
    // load as true here, while freshFile() has them as 0.
    QTest::newRow("no file: the defaults")
        << QByteArray() << QList<bool>{true, false, true, true, true, false, false};
    // Every value is the opposite of its default, so a key that was not read would show.
    QTest::newRow("all set the other way")
        << QByteArray("[Options]\r\nbAnimated=1\r\nbDefaultToESC=0\r\nbShowPath=0\r\n[DebugMode]"
                      "\r\nbPulseRelays=0\r\n"
                      "bUseDIO_Write1=0\r\nbSimulateSuccess=1\r\nEnabled=1\r\n")
        << QList<bool>{false, true, false, false, false, true, true};
    // bAnimated=true is a word and gives the default, false. 0x10 is 16 and gives true against a
    // default of false, which shows that hex is read. Section and key names match in any letter
    // case.
    QTest::newRow("words give the default, 2 and hex are true")
        << QByteArray("[options]\r\nBANIMATED=true\r\nbShowPath=yes\r\nbDefaultToESC=2\r\n[DebugMode]\r\n"
                      "bPulseRelays=\r\nbSimulateSuccess=0x10\r\nEnabled=$0\r\n")
        << QList<bool>{true, false, true, true, true, true, false};
    // Both values are 2^32. Cut to 32 bits they would be 0, and bUseDIO_Write1 would then load as
    // false instead of its default, true.
    QTest::newRow("out of range gives the default")
        << QByteArray("[Options]\r\nbAnimated=4294967296\r\n[DebugMode]\r\nbUseDIO_Write1=0x100000000\r\n")
        << QList<bool>{true, false, true, true, true, false, false};
}

void TstConfigOperations::loadSettings()
{
    QFETCH(QByteArray, file);
    QFETCH(QList<bool>, expected);
    if (!file.isEmpty())
        writeFile(path(), file);
    // Starts as the opposite of the expected value, so neither the option nor its value when the
    // path is set can be right by chance.
    m_options.bShowPath = !expected[0];
    m_currentPath = path();

    m_ops->Load(ConfigOperations::Settings);
    const QList<bool> got{m_options.bShowPath,    m_options.bAnimated,      m_options.bDefaultToESC,
                          m_options.bPulseRelays, m_options.bUseDIO_Write1, m_options.bSimulateSuccess};
    QCOMPARE(got, expected.first(6));
    // Enabled is not kept in the options; it reaches the window through setDebugButtonVisible,
    // called once for a load.
    QCOMPARE(m_debugVisible, QList<bool>{expected[6]});
    QCOMPARE(m_log, QStringList{QStringLiteral("Loading Settings from ") + path()});
    // The path is written once more after the options, so what shows it follows the new bShowPath.
    QCOMPARE(m_pathsSet, QStringList{path()});
    QCOMPARE(m_showPathWhenPathSet, QList<bool>{expected[0]});
}

void TstConfigOperations::loadTextLabels()
{
    // [RELAY 3] matches relay 3 in spite of its case. [Relay 9] has no relay to go to and is
    // passed over.
    writeFile(path(),
              "[RELAY 3]\r\nrelaylabel = Amp 3 \r\nTopLabel=\r\n[Relay 3]\r\nLeftLabel=second section\r\n"
              "[Relay 9]\r\nRelayLabel=nobody\r\n");
    m_currentPath = path();
    m_labelsChanged = true;
    m_ops->Load(ConfigOperations::Labels);

    QCOMPARE(m_log, QStringList{QStringLiteral("Loading Text Labels from ") + path()});
    const auto &texts = m_relays[2].LabelText;
    QCOMPARE(texts[size_t(LabelId::Relay)], QStringLiteral("Amp 3"));
    QCOMPARE(texts[size_t(LabelId::Top)], QString());
    // Only the first of two sections of one name is read.
    QCOMPARE(texts[size_t(LabelId::Left)], QStringLiteral("LABEL"));
    // A key missing from the section gives the relay's own default text; a relay with no section,
    // like the first one, gets all its defaults.
    QCOMPARE(texts[size_t(LabelId::InputBank)], QStringLiteral("INPUT BANK 3"));
    QCOMPARE(m_relays[0].LabelText, RelayState::forRelay(0).LabelText);
    QVERIFY(!m_labelsChanged);
}

// P = low byte of the stored SelPosition; missing, unreadable or above 6 -> the reported position.
void TstConfigOperations::loadSwitchPositions_data()
{
    QTest::addColumn<Positions>("actual");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QStringList>("changes"); // empty: no question
    QTest::addColumn<Positions>("driven");    // empty list of selections when all ilError
    QTest::addColumn<bool>("drives");
    QTest::addColumn<Positions>("selAfter");

    const Positions right{ilRight, ilRight, ilRight, ilRight, ilRight};
    const Positions mixed{ilLeft, ilRight, ilTop, ilBottom, ilRight};

    // Switches already in place are driven too: a load that needs no question still selects all
    // five.
    QTest::newRow("all in place: no question, all five driven")
        << mixed
        << QByteArray(
               "[Relay 1]\r\nSelPosition=3\r\n[Relay 2]\r\nSelPosition=1\r\n[Relay 3]\r\nSelPosition=4\r\n"
               "[Relay 4]\r\nSelPosition=2\r\n[Relay 5]\r\nSelPosition=1\r\n")
        << Answer::No << QStringList{} << mixed << true << mixed;
    QTest::newRow("no file: every switch to its reported input")
        << mixed << QByteArray() << Answer::No << QStringList{} << mixed << true << mixed;

    const QByteArray bank2to3("[Relay 2]\r\nSelPosition=3\r\n");
    // The numbers are bank and connector: 21 is bank 2 at ilRight (1), 23 is bank 2 at ilLeft (3).
    const QStringList bank2{QStringLiteral("Input Bank 2 will change from 21 to 23")};
    const Positions bank2Driven{ilRight, ilLeft, ilRight, ilRight, ilRight};
    // Without an answer of Yes the switch with a stored position keeps its selection; those
    // without one take their reported input.
    const Positions kept{ilRight, ilTop, ilRight, ilRight, ilRight};
    QTest::newRow("one change, No") << right << bank2to3 << Answer::No << bank2 << bank2Driven << false
                                    << kept;
    // Cancel has the same effect as No.
    QTest::newRow("one change, Cancel")
        << right << bank2to3 << Answer::Cancel << bank2 << bank2Driven << false << kept;
    QTest::newRow("one change, Yes") << right << bank2to3 << Answer::Yes << bank2 << bank2Driven << true
                                     << bank2Driven;

    // 0x3 is 3, ilLeft. 258 is 0x102, whose low byte 2 is ilBottom. 7 is above 6, the low byte of
    // -1 is 255 and "top" is no number, so the last three switches take their reported ilRight and
    // are not in the question.
    QTest::newRow("hex, low byte, and values that are no position")
        << right
        << QByteArray("[Relay 1]\r\nSelPosition=0x3\r\n[Relay 2]\r\nSelPosition=258\r\n[Relay "
                      "3]\r\nSelPosition=7\r\n"
                      "[Relay 4]\r\nSelPosition=-1\r\n[Relay 5]\r\nSelPosition=top\r\n")
        << Answer::Yes
        << QStringList{QStringLiteral("Input Bank 1 will change from 11 to 13"),
                       QStringLiteral("Input Bank 2 will change from 21 to 22")}
        << Positions{ilLeft, ilBottom, ilRight, ilRight, ilRight} << true
        << Positions{ilLeft, ilBottom, ilRight, ilRight, ilRight};

    // Feedback with no or several contacts has connector 0; a stored 0 (ilNone) is listed as 0 too.
    QTest::newRow("no contact, none stored: ilNone, unquestioned")
        << Positions{ilRight, ilNone, ilRight, ilRight, ilRight}
        << QByteArray("[Relay 2]\r\nRightLabel=x\r\n") << Answer::No << QStringList{}
        << Positions{ilRight, ilNone, ilRight, ilRight, ilRight} << true
        << Positions{ilRight, ilNone, ilRight, ilRight, ilRight};
    // Bank 1 is listed as changing from 0, not from a connector number, and bank 5 as changing to
    // 0, not 50. After Yes the stored ilNone is driven like any other position.
    QTest::newRow("feedback error and a stored ilNone")
        << Positions{ilError, ilRight, ilRight, ilRight, ilRight}
        << QByteArray("[Relay 1]\r\nSelPosition=4\r\n[Relay 5]\r\nSelPosition=0\r\n") << Answer::Yes
        << QStringList{QStringLiteral("Input Bank 1 will change from 0 to 14"),
                       QStringLiteral("Input Bank 5 will change from 51 to 0")}
        << Positions{ilTop, ilRight, ilRight, ilRight, ilNone} << true
        << Positions{ilTop, ilRight, ilRight, ilRight, ilNone};
}

void TstConfigOperations::loadSwitchPositions()
{
    QFETCH(Positions, actual);
    QFETCH(QByteArray, file);
    QFETCH(Answer, answer);
    QFETCH(QStringList, changes);
    QFETCH(Positions, driven);
    QFETCH(bool, drives);
    QFETCH(Positions, selAfter);

    // The selection starts at ilTop whatever is reported, so a switch left alone can be told from
    // one set to its reported ilRight.
    for (int i = 0; i < RelayCount; ++i) {
        m_relays[size_t(i)].ActualPosition = actual[size_t(i)];
        m_relays[size_t(i)].SelPosition = ilTop;
    }
    if (!file.isEmpty())
        writeFile(path(), file);
    m_currentPath = path();
    m_answer = answer;

    m_ops->Load(ConfigOperations::Positions);
    QCOMPARE(m_log, QStringList{QStringLiteral("Loading RF Switch Positions from ") + path()});
    if (changes.isEmpty()) {
        QVERIFY(m_questions.isEmpty());
    } else {
        // One question lists all the changes, each on a line of its own that ends in CR LF, the
        // last one too.
        QString text =
            QStringLiteral("You are loading a file that will cause your selected inputs to change. "
                           "Are you certain you wish to do this? \r\n");
        for (const QString &line : changes)
            text += line + QStringLiteral("\r\n");
        QCOMPARE(m_questions, QStringList{text});
    }
    // When the load drives, it selects all the relays in index order, unchanged ones included;
    // after No or Cancel there is no selection at all.
    QList<Selection> expected;
    if (drives) {
        for (int i = 0; i < RelayCount; ++i)
            expected.append({i, driven[size_t(i)]});
    }
    QCOMPARE(m_selections, expected);
    for (int i = 0; i < RelayCount; ++i)
        QCOMPARE(int(m_relays[size_t(i)].SelPosition), int(selAfter[size_t(i)]));
}

// Changed exactly while a selection differs from the positions last saved or loaded; a load
// that was not confirmed leaves the switches apart from the file just loaded.
void TstConfigOperations::positionsChangedFollowsSavesAndLoads()
{
    QVERIFY(!m_ops->positionsChanged());
    m_relays[3].SelPosition = ilTop;
    QVERIFY(m_ops->positionsChanged());
    // Back at the old position nothing counts as changed: the positions are compared, not tracked
    // by a flag that stays set.
    m_relays[3].SelPosition = ilRight;
    QVERIFY(!m_ops->positionsChanged());

    m_relays[3].SelPosition = ilTop;
    m_ops->Save(path(), ConfigOperations::Positions);
    QVERIFY(!m_ops->positionsChanged());

    // The file now holds ilTop for switch 4 while the selected and reported positions are all
    // ilRight, so the load has one change to ask about, from 41 to 44.
    for (RelayState &relay : m_relays)
        relay.ActualPosition = relay.SelPosition = ilRight;
    m_currentPath = path();
    m_answer = Answer::No;
    m_ops->Load(ConfigOperations::Positions);
    QCOMPARE(m_questions.size(), 1);
    // After No, switch 4 is still at ilRight, but the positions compared with are now those of the
    // file, with ilTop.
    QVERIFY(m_ops->positionsChanged());
    m_answer = Answer::Yes;
    m_ops->Load(ConfigOperations::Positions);
    QVERIFY(!m_ops->positionsChanged());
    QCOMPARE(int(m_relays[3].SelPosition), int(ilTop));

    // A save that fails leaves the mark where it was.
    m_relays[0].SelPosition = ilBottom;
    QVERIFY_THROWS_EXCEPTION(ConfigFileError,
                             m_ops->Save(path(QStringLiteral("no/such/x")), ConfigOperations::Positions));
    QVERIFY(m_ops->positionsChanged());
}

// Files from elsewhere: each loads, nothing crashes, what cannot be read gives the defaults.
void TstConfigOperations::badFilesLoadDefaults_data()
{
    QTest::addColumn<QByteArray>("file");

    QByteArray garbage(64 << 10, Qt::Uninitialized);
    // Computed rather than random, so every run gets the same bytes. The largest product, 65535 x
    // 7919, is about 519 million and fits an int.
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 7919 + (i >> 3) * 31) & 0xFF);
    QTest::newRow("binary garbage") << garbage;
    // The last CR is half of a UTF-16 unit: 21 bytes in all.
    QTest::newRow("UTF-16 mark and an odd byte count") << BYTES("\xFF\xFE[\0R\0e\0l\0a\0y\0 \0\x31\0]\0\r");
    // About 3 MiB altogether, below the 4 MiB limit, so the file is parsed and not refused for its
    // size.
    QTest::newRow("megabyte lines") << QByteArray("[Relay 1]\r\nSelPosition=" + QByteArray(2 << 20, '9') +
                                                  "\r\nRelayLabel=" + QByteArray(1 << 20, '\xA0') + "x\r\n");
    QByteArray sections;
    // Relays 1 to 5 are among the sections, but 77 is above 6 and counts as no position.
    for (int i = 0; i < 20000; ++i)
        sections += "[Relay " + QByteArray::number(i) + "]\r\nSelPosition=77\r\n";
    QTest::newRow("thousands of sections") << sections;
    QTest::newRow("values out of range")
        << QByteArray("[Relay 1]\r\nSelPosition=99999999999\r\n[Relay 2]\r\nSelPosition=0x1FFFFFFFF\r\n"
                      "[Relay 3]\r\nSelPosition=-2147483649\r\n[Options]\r\nbShowPath=99999999999\r\n");
}

void TstConfigOperations::badFilesLoadDefaults()
{
    QFETCH(QByteArray, file);
    writeFile(path(), file);
    // Not the ilRight that init() leaves, so a selection of ilBottom shows that the reported
    // position was used.
    for (RelayState &relay : m_relays)
        relay.ActualPosition = relay.SelPosition = ilBottom;
    m_currentPath = path();
    loadAll();

    QCOMPARE(m_options.bShowPath, true);
    QCOMPARE(m_options.bDefaultToESC, true);
    QVERIFY(m_questions.isEmpty());
    QCOMPARE(m_selections.size(), RelayCount);
    for (const Selection &s : std::as_const(m_selections))
        QCOMPARE(int(s.line), int(ilBottom));
    QCOMPARE(m_relays[2].LabelText[size_t(LabelId::InputBank)], QStringLiteral("INPUT BANK 3"));
    // Loading does not rewrite the file, however bad its content.
    QCOMPARE(readFile(path()), file);
}

// A folder (or anything that is no regular file) chosen as the file, or a file too large to be a
// configuration: the error names it; the operations after it in a command do not run, the saves
// leave it as it was. A load of the labels alone fails before its log line.
void TstConfigOperations::unreadableFileRaisesNamingIt_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("reason");
    QTest::newRow("folder") << true << QStringLiteral("Is a directory");
    // One byte over the limit.
    QTest::newRow("over 4 MiB") << false
                                << QStringLiteral("The file is 4194305 bytes; a configuration file is at "
                                                  "most 4194304 bytes (4 MiB)");
}

void TstConfigOperations::unreadableFileRaisesNamingIt()
{
    QFETCH(bool, folder);
    QFETCH(QString, reason);
    const QString file = path();
    if (folder) {
        QVERIFY(QDir().mkdir(file));
    } else {
        writeFile(file, "[Options]\r\nbShowPath=0\r\n");
        // Enlarges a valid file, so its size is the sole reason to refuse it.
        QVERIFY(QFile::resize(file, (4 << 20) + 1));
    }
    m_currentPath = file;
    const QString expected = QStringLiteral("Cannot read \"%1\": %2").arg(file, reason);

    // Three loads, then three saves, each tried alone.
    for (int op = 0; op < 6; ++op) {
        m_log.clear();
        try {
            switch (op) {
            case 0: m_ops->Load(ConfigOperations::Settings); break;
            case 1: m_ops->Load(ConfigOperations::Labels); break;
            case 2: m_ops->Load(ConfigOperations::Positions); break;
            case 3: m_ops->Save(file, ConfigOperations::Labels); break;
            case 4: m_ops->Save(file, ConfigOperations::Positions); break;
            default: m_ops->Save(file, ConfigOperations::Settings); break;
            }
            QFAIL(qPrintable(QStringLiteral("no error from operation %1").arg(op)));
        } catch (const ConfigFileError &e) {
            // The saves report a read error too, because they read the existing file before
            // merging into it.
            QCOMPARE(e.message(), expected);
        }
        // Loading settings or positions logs its line before the file is read; loading labels and
        // the saves leave the log empty.
        QCOMPARE(m_log.size(), op == 0 || op == 2 ? 1 : 0);
    }
    // No failed operation has set a path or driven a switch.
    QVERIFY(m_pathsSet.isEmpty());
    QVERIFY(m_selections.isEmpty());
    QCOMPARE(QFileInfo(file).isDir(), folder);
    if (!folder)
        QCOMPARE(QFileInfo(file).size(), (4 << 20) + 1);
}

// The names are not on disk after a failed save, so the flag that makes closing ask stays set;
// nothing is created on the way.
void TstConfigOperations::failedLabelSaveKeepsFlag()
{
    const QString missing = path(QStringLiteral("gone/Bench.RFSwitchConfig"));
    m_labelsChanged = true;
    try {
        m_ops->Save(missing, ConfigOperations::Labels);
        QFAIL("no error raised");
    } catch (const ConfigFileError &e) {
        // A file that does not exist is no read error for a save; the failure comes when writing.
        QVERIFY2(e.message().startsWith(QStringLiteral("Cannot write \"%1\": ").arg(missing)),
                 qPrintable(e.message()));
    }
    QVERIFY(m_labelsChanged);
    // Hidden entries are listed too, so a leftover temporary file or a newly made folder would
    // show.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{});

    m_ops->Save(path(), ConfigOperations::Labels);
    QVERIFY(!m_labelsChanged);
}

// A new file gets the bytes a save of the three parts writes; anything already at the path, a link
// to a file or to nowhere included, is left as it is, and no link is followed to create its target.
void TstConfigOperations::createConfigFile_data()
{
    QTest::addColumn<QString>("existing"); // what stands at the path beforehand
    QTest::newRow("nothing") << QString();
    QTest::newRow("a file") << QStringLiteral("file");
    QTest::newRow("a folder") << QStringLiteral("folder");
    QTest::newRow("a link to a file") << QStringLiteral("link");
    QTest::newRow("a dangling link") << QStringLiteral("dangling link");
}

void TstConfigOperations::createConfigFile()
{
    QFETCH(QString, existing);
    const QString file = path();
    const QString target = path(QStringLiteral("target.RFSwitchConfig"));
    const QByteArray own = "[Options]\r\nbShowPath=1\r\n";
    if (existing == QLatin1String("file"))
        writeFile(file, own);
    if (existing == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(file));
    // Written for "link" alone, so in the dangling row the link points at nothing. The next
    // condition matches both rows.
    if (existing == QLatin1String("link"))
        writeFile(target, own);
    if (existing.contains(QLatin1String("link")))
        QVERIFY(QFile::link(target, file));
    // The flag and the moved switch both count as unsaved, so the checks below show that creating
    // the file clears them and that refusing leaves them.
    m_labelsChanged = true;
    m_relays[2].SelPosition = ilTop;

    const bool created = m_ops->CreateConfigFile(file);

    QCOMPARE(created, existing.isEmpty());
    QCOMPARE(m_labelsChanged, !created);
    QCOMPARE(m_ops->positionsChanged(), !created);
    if (created) {
        QVERIFY(QFileInfo(file).isFile() && !QFileInfo(file).isSymLink());
        // Switch 3 at ilTop.
        QCOMPARE(readFile(file), freshFile().replace("OUTPUT 3\r\nBottomLabel=LABEL\r\nLeftLabel=LABEL\r\n"
                                                     "TopLabel=LABEL\r\nRightLabel=LABEL\r\nSelPosition=1",
                                                     "OUTPUT 3\r\nBottomLabel=LABEL\r\nLeftLabel=LABEL\r\n"
                                                     "TopLabel=LABEL\r\nRightLabel=LABEL\r\nSelPosition=4"));
    } else if (existing == QLatin1String("file")) {
        QCOMPARE(readFile(file), own);
    } else if (existing == QLatin1String("folder")) {
        QVERIFY(QFileInfo(file).isDir());
    } else {
        QCOMPARE(QFileInfo(file).symLinkTarget(), target);
        // In the dangling row the target must still be absent: writing through the link would have
        // created it.
        QCOMPARE(QFileInfo::exists(target), existing == QLatin1String("link"));
        if (existing == QLatin1String("link"))
            QCOMPARE(readFile(target), own);
    }
}

// A group member plants a symbolic link in the shared configuration folder, to a file of the user
// who saves, or to nowhere. The save refuses it, naming the file, and leaves the link and what it
// points at as they were; so does a save into that folder by another route to it (a link of the
// user's own to the folder). In a folder of the user's own the link is followed, as the user
// chose it.
void TstConfigOperations::saveIntoConfigFolderFollowsNoLink_data()
{
    QTest::addColumn<QString>("folder"); // where the save goes, under m_dir
    QTest::addColumn<bool>("dangling");
    QTest::addColumn<bool>("refused");
    QTest::newRow("a link to a file") << "Orvane/TQM540" << false << true;
    QTest::newRow("a link to nowhere") << "Orvane/TQM540" << true << true;
    QTest::newRow("a link, by another route to the folder") << "bench" << false << true;
    QTest::newRow("a link in a folder of the user's own") << "private" << false << false;
}

void TstConfigOperations::saveIntoConfigFolderFollowsNoLink()
{
    QFETCH(QString, folder);
    QFETCH(bool, dangling);
    QFETCH(bool, refused);
    QVERIFY(QDir().mkpath(configFolder()));
    QVERIFY(QDir().mkpath(path(QStringLiteral("private"))));
    QVERIFY(QFile::link(configFolder(), path(QStringLiteral("bench"))));
    const QString outside = path(QStringLiteral("private/own.ini"));
    const QByteArray own = "[Private]\r\nToken=mine\r\n";
    if (!dangling)
        writeFile(outside, own);
    const QString file = path(folder + QStringLiteral("/Bench.RFSwitchConfig"));
    QVERIFY(QFile::link(outside, file));
    m_labelsChanged = true;

    try {
        saveAll(file);
        QVERIFY2(!refused, "no error raised");
    } catch (const ConfigFileError &e) {
        QVERIFY2(refused, qPrintable(e.message()));
        QCOMPARE(e.cause(), ConfigFileError::Cause::SymbolicLink);
        QCOMPARE(e.message(),
                 QStringLiteral("Cannot write \"%1\": A symbolic link: a save into the shared configuration "
                                "folder never follows one")
                     .arg(file));
    }
    QCOMPARE(m_labelsChanged, refused);
    QCOMPARE(QFileInfo(file).symLinkTarget(), outside);
    if (refused)
        QCOMPARE(readFile(outside), dangling ? QByteArray("<unreadable>") : own);
    else
        QCOMPARE(readFile(outside), own + "\r\n" + freshFile());
    QCOMPARE(
        QDir(configFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
        folder == QLatin1String("private") ? QStringList{} : QStringList{"Bench.RFSwitchConfig"});
}

// Orvane, or Orvane/TQM540, is a symbolic link that someone who may write the folder above it has
// made: saves, and the start-up's default file, are refused with the reason naming the link, and
// nothing is written where it points. Loads through it still read the file there.
void TstConfigOperations::configFolderThatIsALink_data()
{
    QTest::addColumn<QString>("link"); // under m_dir, to m_dir/elsewhere
    QTest::newRow("TQM540") << "Orvane/TQM540";
    QTest::newRow("Orvane") << "Orvane";
}

void TstConfigOperations::configFolderThatIsALink()
{
    QFETCH(QString, link);
    const QString elsewhere = path(QStringLiteral("elsewhere"));
    QVERIFY(
        QDir().mkpath(link == QLatin1String("Orvane") ? elsewhere + QStringLiteral("/TQM540") : elsewhere));
    QVERIFY(QDir().mkpath(QFileInfo(path(link)).path()));
    QVERIFY(QFile::link(elsewhere, path(link)));
    const QString reason =
        QStringLiteral("%1 is a symbolic link; the configuration folder must be a folder in %2 itself")
            .arg(path(link), m_dir->path());

    const QString bench = configFolder() + QStringLiteral("Bench.RFSwitchConfig");
    const QString fallback = configFolder() + QStringLiteral("Default.RFSwitchConfig");
    for (const QString &file : {bench, fallback}) {
        try {
            if (file == bench)
                saveAll(file);
            else
                m_ops->CreateConfigFile(file);
            QFAIL(qPrintable(QStringLiteral("%1 was written").arg(file)));
        } catch (const ConfigFileError &e) {
            QCOMPARE(e.message(), QStringLiteral("Cannot write \"%1\": %2").arg(file, reason));
        }
    }
    QDirIterator written(elsewhere, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    QVERIFY2(!written.hasNext(), qPrintable(written.hasNext() ? written.next() : QString()));

    writeFile(bench, "[Relay 2]\r\nRelayLabel=Amplifier\r\n");
    m_currentPath = bench;
    m_ops->Load(ConfigOperations::Labels);
    QCOMPARE(m_relays[1].LabelText[size_t(LabelId::Relay)], QStringLiteral("Amplifier"));
}

// No GUI application is needed, since the callbacks set in init() take the window's place.
QTEST_GUILESS_MAIN(TstConfigOperations)
#include "tst_configoperations.moc"
