#include "app/commandprompts.h"
#include "app/dialogprompts.h"
#include "app/tvarnelform.h"
#include "base/logstore.h"
#include "hardware/manualclock.h"
#include "hardware/simulatedcard.h"
#include "hardware/switchcontroller.h"
#include "relayview/tlabelitem.h"
#include "relayview/trelayframe.h"
#include "support/shownwindow.h"
#include "support/windowprobe.h"
#include "testfiles.h"
#include "unit/switchunit.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGraphicsProxyWidget>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <sys/stat.h>

namespace {

using Positions = SimulatedCard::Positions;

// Answers the modal dialogs of the window's own prompts, in the order they are shown. Each step
// runs from the event loop of the dialog's exec(), once the dialog is on screen. A dialog that no step is
// left for is noted and rejected, so that a question the test did not expect fails it instead of hanging it.
class ModalScript final : public QObject {
public:
    using Step = std::function<void(QDialog *)>;

    ModalScript() { qApp->installEventFilter(this); }
    ~ModalScript() override { qApp->removeEventFilter(this); }
    ModalScript(const ModalScript &) = delete;
    ModalScript &operator=(const ModalScript &) = delete;

    void then(Step step) { m_steps.append(std::move(step)); }
    bool done() const { return m_steps.isEmpty(); }
    QStringList unexpected;

    // What a message box showed, and the answer it is given.
    struct Box {
        QString text;
        Qt::TextFormat format = Qt::AutoText;
        QList<QMessageBox::StandardButton> buttons;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };
    void answer(QMessageBox::StandardButton button, Box *seen = nullptr)
    {
        then([button, seen](QDialog *dialog) {
            auto *box = qobject_cast<QMessageBox *>(dialog);
            QVERIFY2(box, qPrintable(dialog->metaObject()->className()));
            if (seen) {
                seen->text = box->text();
                seen->format = box->textFormat();
                seen->icon = box->icon();
                seen->buttons.clear();
                for (QAbstractButton *b : box->buttons())
                    seen->buttons.append(box->standardButton(b));
                std::sort(seen->buttons.begin(), seen->buttons.end());
                seen->defaultButton = box->standardButton(box->defaultButton());
            }
            QVERIFY(box->button(button));
            box->button(button)->click();
        });
    }

    // What a file dialog offered, and the name typed into it (empty: cancelled).
    struct FileDialog {
        QString objectName;
        QString folder;
        QString proposedName;
        QStringList filters;
        QString defaultSuffix;
        bool accepted = false;
    };
    void type(const QString &name, FileDialog *seen = nullptr)
    {
        then([name, seen](QDialog *dialog) {
            auto *fd = qobject_cast<QFileDialog *>(dialog);
            QVERIFY2(fd, qPrintable(dialog->metaObject()->className()));
            auto *edit = fd->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(edit);
            if (seen) {
                seen->objectName = fd->objectName();
                seen->folder = fd->directory().absolutePath();
                seen->proposedName = edit->text();
                seen->filters = fd->nameFilters();
                seen->defaultSuffix = fd->defaultSuffix();
            }
            if (name.isEmpty()) {
                fd->reject();
                return;
            }
            edit->setText(name);
            // The dialog's own Save or Open button.
            auto *buttons = fd->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
            QVERIFY(buttons && !buttons->buttons().isEmpty());
            QAbstractButton *acceptButton = buttons->buttons().constFirst();
            for (QAbstractButton *b : buttons->buttons()) {
                if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole)
                    acceptButton = b;
            }
            QVERIFY(acceptButton->isEnabled());
            acceptButton->click();
            if (seen)
                seen->accepted = !fd->isVisible();
            // A name the dialog does not take (a folder: it opens it) ends it here.
            if (fd->isVisible())
                fd->reject();
        });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *dialog = qobject_cast<QDialog *>(watched);
        if (event->type() == QEvent::Show && dialog && dialog->isWindow()) {
            QPointer<QDialog> shown(dialog);
            QTimer::singleShot(0, this, [this, shown] {
                if (!shown || !shown->isVisible())
                    return;
                if (m_steps.isEmpty()) {
                    auto *box = qobject_cast<QMessageBox *>(shown.data());
                    unexpected.append(box ? box->text()
                                          : QString::fromLatin1(shown->metaObject()->className()));
                    shown->reject();
                    return;
                }
                m_steps.takeFirst()(shown);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QList<Step> m_steps;
};

// Answers the commands' questions and file choices in place of the dialogs, in the order they
// come, and keeps what each one asked. A prompt that no step is left for, or that is of another
// kind than the next step, is noted and answered as a closed dialog would be (No or Cancel, no
// file), so that a question the test did not expect fails it instead of hanging it.
class ScriptedPrompts final : public CommandPrompts {
public:
    enum class Kind { Question, FileError, SaveFile, OpenFile };
    // What a prompt asked: the question or the error; for a file choice, the folder it started
    // in and the name it proposed.
    struct Seen {
        Kind kind = Kind::Question;
        QString text;
        bool withCancel = false;
        QString folder;
        QString proposedName;
    };

    // The next question gets answer.
    void answer(Answer answer, Seen *seen = nullptr) { m_steps.append({Kind::Question, answer, {}, seen}); }
    // The next prompt is a file error, read and closed.
    void acknowledge(Seen *seen = nullptr) { m_steps.append({Kind::FileError, Answer::Yes, {}, seen}); }
    // The next file choice, to save or to load, takes name as if typed into a file dialog: a name
    // without folder lies in the folder offered. An empty name cancels the choice.
    void type(const QString &name, Seen *seen = nullptr)
    {
        m_steps.append({Kind::SaveFile, Answer::Yes, name, seen}); // answers either file choice
    }
    bool done() const { return m_steps.isEmpty(); }
    QStringList unexpected;

    Answer ask(const QString &text, bool withCancel) override
    {
        const Step *step = next({Kind::Question, text, withCancel, {}, {}});
        return step ? step->answer : withCancel ? Answer::Cancel : Answer::No;
    }
    void showFileError(const QString &message) override { next({Kind::FileError, message, false, {}, {}}); }
    QString saveFileName(const QString &folder, const QString &proposedName) override
    {
        return chosen(next({Kind::SaveFile, {}, false, folder, proposedName}), folder);
    }
    QString openFileName(const QString &folder, const QString &proposedName) override
    {
        return chosen(next({Kind::OpenFile, {}, false, folder, proposedName}), folder);
    }

private:
    struct Step {
        Kind kind;
        Answer answer;
        QString name;
        Seen *seen;
    };

    const Step *next(const Seen &asked)
    {
        // A typed name answers a file choice to save or to load alike.
        const auto fileChoice = [](Kind k) { return k == Kind::SaveFile || k == Kind::OpenFile; };
        if (m_steps.isEmpty() || (m_steps.first().kind != asked.kind &&
                                  !(fileChoice(m_steps.first().kind) && fileChoice(asked.kind)))) {
            unexpected.append(asked.text.isEmpty() ? QStringLiteral("a file choice in ") + asked.folder
                                                   : asked.text);
            return nullptr;
        }
        m_current = m_steps.takeFirst();
        if (m_current.seen)
            *m_current.seen = asked;
        return &m_current;
    }

    static QString chosen(const Step *step, const QString &folder)
    {
        if (!step || step->name.isEmpty())
            return {};
        return QDir(folder).filePath(step->name);
    }

    QList<Step> m_steps;
    Step m_current{};
};

QByteArray relaySection(int n, TLine sel, const QByteArray &relayLabel = {})
{
    const QByteArray d = QByteArray::number(n);
    return "[Relay " + d + "]\r\nInputBankLabel=INPUT BANK " + d +
           "\r\nRelayLabel=" + (relayLabel.isEmpty() ? "RELAY " + d : relayLabel) +
           "\r\nOutputLabel=LABEL\r\nOutputNameLabel=OUTPUT " + d +
           "\r\nBottomLabel=LABEL\r\nLeftLabel=LABEL\r\nTopLabel=LABEL\r\nRightLabel=LABEL\r\nSelPosition=" +
           QByteArray::number(int(sel)) + "\r\n\r\n";
}

// The default file of a first start: the frames' texts, every switch at ilRight (written before
// the discovery), the options of a new window; 66 lines, CR LF, no byte-order mark.
const QByteArray DefaultFile = "[Relay 1]\r\n"
                               "InputBankLabel=INPUT BANK 1\r\n"
                               "RelayLabel=RELAY 1\r\n"
                               "OutputLabel=LABEL\r\n"
                               "OutputNameLabel=OUTPUT 1\r\n"
                               "BottomLabel=LABEL\r\n"
                               "LeftLabel=LABEL\r\n"
                               "TopLabel=LABEL\r\n"
                               "RightLabel=LABEL\r\n"
                               "SelPosition=1\r\n"
                               "\r\n"
                               "[Relay 2]\r\n"
                               "InputBankLabel=INPUT BANK 2\r\n"
                               "RelayLabel=RELAY 2\r\n"
                               "OutputLabel=LABEL\r\n"
                               "OutputNameLabel=OUTPUT 2\r\n"
                               "BottomLabel=LABEL\r\n"
                               "LeftLabel=LABEL\r\n"
                               "TopLabel=LABEL\r\n"
                               "RightLabel=LABEL\r\n"
                               "SelPosition=1\r\n"
                               "\r\n"
                               "[Relay 3]\r\n"
                               "InputBankLabel=INPUT BANK 3\r\n"
                               "RelayLabel=RELAY 3\r\n"
                               "OutputLabel=LABEL\r\n"
                               "OutputNameLabel=OUTPUT 3\r\n"
                               "BottomLabel=LABEL\r\n"
                               "LeftLabel=LABEL\r\n"
                               "TopLabel=LABEL\r\n"
                               "RightLabel=LABEL\r\n"
                               "SelPosition=1\r\n"
                               "\r\n"
                               "[Relay 4]\r\n"
                               "InputBankLabel=INPUT BANK 4\r\n"
                               "RelayLabel=RELAY 4\r\n"
                               "OutputLabel=LABEL\r\n"
                               "OutputNameLabel=OUTPUT 4\r\n"
                               "BottomLabel=LABEL\r\n"
                               "LeftLabel=LABEL\r\n"
                               "TopLabel=LABEL\r\n"
                               "RightLabel=LABEL\r\n"
                               "SelPosition=1\r\n"
                               "\r\n"
                               "[Relay 5]\r\n"
                               "InputBankLabel=INPUT BANK 5\r\n"
                               "RelayLabel=RELAY 5\r\n"
                               "OutputLabel=LABEL\r\n"
                               "OutputNameLabel=OUTPUT 5\r\n"
                               "BottomLabel=LABEL\r\n"
                               "LeftLabel=LABEL\r\n"
                               "TopLabel=LABEL\r\n"
                               "RightLabel=LABEL\r\n"
                               "SelPosition=1\r\n"
                               "\r\n"
                               "[Options]\r\n"
                               "bAnimated=0\r\n"
                               "bDefaultToESC=0\r\n"
                               "bShowPath=0\r\n"
                               "\r\n"
                               "[DebugMode]\r\n"
                               "bPulseRelays=1\r\n"
                               "bUseDIO_Write1=1\r\n"
                               "bSimulateSuccess=0\r\n"
                               "Enabled=0\r\n"
                               "\r\n";

const QString SaveHintPrefix = QStringLiteral("Saves the current configuration (descriptions and the "
                                              "selected position of each RF switch.)  Current file: ");
const QString LoadHintPrefix = QStringLiteral(
    "Loads a configuration file (descriptions and the selected position of each RF switch.)  Current file: ");
const QString LoadQuestion = QStringLiteral("You have unsaved changes to the names of your signals. Do you "
                                            "wish to load a config file and lose your changes?");
const QString CloseQuestion = QStringLiteral(
    "You have unsaved changes to the names of your signals. Do you wish to exit and lose your changes?");
const QString PositionsQuestion =
    QStringLiteral("You have unsaved changes to the positions of your RF switches. Do "
                   "you wish to exit and lose your changes?");
const QList<QMessageBox::StandardButton> YesNo{QMessageBox::Yes, QMessageBox::No};
const QList<QMessageBox::StandardButton> YesNoCancel{QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel};

} // namespace

class TstConfigCommands final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void dialogsShowWhatTheCommandsAsk();
    void firstStartWritesDefaultFile();
    void laterStartLeavesFileAlone();
    void unwritableDefaultFileStillDiscovers();
    void saveCommand();
    void saveErrors();
    void loadDrivesSwitchesAfterConfirmation();
    void loadQuestionAndCancel();
    void fileArgumentLoadsAfterStartUp_data();
    void fileArgumentLoadsAfterStartUp();
    void unreadableFileArgumentShowsError_data();
    void unreadableFileArgumentShowsError();
    void loadMissingAndUnreadableFiles();
    void closeQuestion_data();
    void closeQuestion();
    void signalsChangedFollowsPositions();

private:
    // A window on the simulated unit with the switches at the given inputs, started up.
    void start(const Positions &positions = {ilRight, ilRight, ilRight, ilRight, ilRight});
    QString configFolder() const { return m_dir->path() + QStringLiteral("/Orvane/TQM540/"); }
    QStringList log() const;
    void editLabel(int relay, LabelId label, const QString &text);

    // A window with a unit of its own on the simulated card, whose commands ask m_prompts.
    void makeForm(std::unique_ptr<SimulatedCard> card);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ModalScript> m_script; // the real dialogs, where a test keeps them
    std::unique_ptr<ScriptedPrompts> m_prompts;
    std::unique_ptr<ManualClock> m_clock;
    SimulatedCard *m_card = nullptr;
    std::unique_ptr<TVarnelForm> m_form;
};

void TstConfigCommands::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    qputenv("TQM540_SHARED_DOCUMENTS", m_dir->path().toUtf8());
    m_script = std::make_unique<ModalScript>();
    m_prompts = std::make_unique<ScriptedPrompts>();
    m_clock = std::make_unique<ManualClock>();
}

void TstConfigCommands::cleanup()
{
    m_form.reset();
    if (m_script) {
        QVERIFY2(m_script->unexpected.isEmpty(),
                 qPrintable(m_script->unexpected.join(QStringLiteral(" | "))));
        QVERIFY2(m_script->done(), "a dialog the test expected was not shown");
    }
    if (m_prompts) {
        QVERIFY2(m_prompts->unexpected.isEmpty(),
                 qPrintable(m_prompts->unexpected.join(QStringLiteral(" | "))));
        QVERIFY2(m_prompts->done(), "a prompt the test expected was not shown");
    }
    m_script.reset();
    m_prompts.reset();
    m_dir.reset();
}

void TstConfigCommands::start(const Positions &positions)
{
    makeForm(std::make_unique<SimulatedCard>(*m_clock, positions));
    QVERIFY(showStarted(*m_form));
}

void TstConfigCommands::makeForm(std::unique_ptr<SimulatedCard> card)
{
    m_card = card.get();
    m_form = std::make_unique<TVarnelForm>(std::move(card), *m_clock, QString());
    probe(*m_form).setCommandPrompts(m_prompts.get());
}

QStringList TstConfigCommands::log() const
{
    QStringList lines;
    for (qsizetype i = 0; i < m_form->unit().log().lineCount(); ++i)
        lines.append(m_form->unit().log().line(i));
    return lines;
}

// An accepted in-place edit, as the user makes it.
void TstConfigCommands::editLabel(int relay, LabelId label, const QString &text)
{
    TRelayFrame *frame = probe(*m_form).Relays()[size_t(relay)];
    probe(*m_form).RenameableLabelClick(frame, frame->label(label));
    probe(*m_form).Edit()->setText(text);
    probe(*m_form).EditSubmit(false);
    QVERIFY(m_form->unit().labelsChanged());
}

// The window's own prompts, as the user sees them: plain-text questions with No as the default
// button, a critical box for a file error, and Qt's file dialogs, the save dialog adding the
// extension to a bare name and the open dialog taking a name that does not exist.
void TstConfigCommands::dialogsShowWhatTheCommandsAsk()
{
    QWidget window;
    window.setWindowTitle(QStringLiteral("TQM540 RF Switch Control"));
    DialogPrompts prompts(&window);
    QVERIFY(QDir().mkpath(configFolder()));

    ModalScript::Box twoButtons;
    ModalScript::Box threeButtons;
    m_script->answer(QMessageBox::Yes, &twoButtons);
    m_script->answer(QMessageBox::Cancel, &threeButtons);
    QCOMPARE(prompts.ask(LoadQuestion, false), CommandPrompts::Answer::Yes);
    QCOMPARE(prompts.ask(CloseQuestion, true), CommandPrompts::Answer::Cancel);
    QCOMPARE(twoButtons.text, LoadQuestion);
    QCOMPARE(twoButtons.buttons, YesNo);
    QCOMPARE(twoButtons.defaultButton, QMessageBox::No);
    QCOMPARE(twoButtons.format, Qt::PlainText);
    QCOMPARE(threeButtons.buttons, YesNoCancel);
    QCOMPARE(threeButtons.defaultButton, QMessageBox::No);
    QCOMPARE(threeButtons.format, Qt::PlainText);

    ModalScript::Box error;
    m_script->answer(QMessageBox::Ok, &error);
    prompts.showFileError(QStringLiteral("Cannot read \"<b>x</b>\": Not a regular file"));
    QCOMPARE(error.text, QStringLiteral("Cannot read \"<b>x</b>\": Not a regular file"));
    QCOMPARE(error.icon, QMessageBox::Critical);
    QCOMPARE(error.format, Qt::PlainText);

    ModalScript::FileDialog save;
    m_script->type(QStringLiteral("Rack"), &save);
    QCOMPARE(prompts.saveFileName(configFolder(), QStringLiteral("Bench")),
             configFolder() + QStringLiteral("Rack.RFSwitchConfig"));
    QCOMPARE(save.objectName, QStringLiteral("SaveDialog"));
    QCOMPARE(save.folder + QLatin1Char('/'), configFolder());
    QCOMPARE(save.proposedName, QStringLiteral("Bench"));
    QCOMPARE(save.filters, QStringList{"Orvane RF Switch Control Configuration File (*.RFSwitchConfig)"});
    QCOMPARE(save.defaultSuffix, QStringLiteral("RFSwitchConfig"));
    m_script->type(QString());
    QCOMPARE(prompts.saveFileName(configFolder(), QString()), QString());

    ModalScript::FileDialog open;
    m_script->type(QStringLiteral("Missing"), &open);
    QCOMPARE(prompts.openFileName(configFolder(), QStringLiteral("Bench")),
             configFolder() + QStringLiteral("Missing"));
    QCOMPARE(open.objectName, QStringLiteral("OpenDialog"));
    QCOMPARE(open.folder + QLatin1Char('/'), configFolder());
    QCOMPARE(open.proposedName, QStringLiteral("Bench"));
    QCOMPARE(open.filters, save.filters);
    QCOMPARE(open.defaultSuffix, QString());
    m_script->type(QString());
    QCOMPARE(prompts.openFileName(configFolder(), QString()), QString());
}

// First start: the folder is made with its missing levels and the default file holds the fresh
// window (selection as the frames start, not as discovered); the status bar is unchanged.
void TstConfigCommands::firstStartWritesDefaultFile()
{
    QVERIFY(!QFileInfo::exists(m_dir->path() + QStringLiteral("/Orvane")));
    start({ilLeft, ilTop, ilRight, ilBottom, ilLeft});

    const QString defaultFile = configFolder() + QStringLiteral("Default.RFSwitchConfig");
    QCOMPARE(readFile(defaultFile), DefaultFile);
    QCOMPARE(DefaultFile.count("\r\n"), 66);
    QCOMPARE(probe(*m_form).ConfigFileLabel()->text(), QStringLiteral("No configuration loaded"));
    QVERIFY(m_form->unit().currentConfigFilePath().isEmpty());
    QVERIFY(!m_form->unit().labelsChanged());

    // Then the discovery: the switches are at what they report, and that counts as unchanged.
    const std::array<TLine, 5> found{ilLeft, ilTop, ilRight, ilBottom, ilLeft};
    for (int i = 0; i < RelayCount; ++i)
        QCOMPARE(int(m_form->unit().relays()[size_t(i)].SelPosition), int(found[size_t(i)]));
    QVERIFY(!m_form->unit().signalsChanged());
    QVERIFY(log().contains(QStringLiteral("Determining Current Relay Positions based on feedback bits")));
}

// An existing default file, or a link to one or to nowhere, is neither read nor rewritten.
void TstConfigCommands::laterStartLeavesFileAlone()
{
    QVERIFY(QDir().mkpath(configFolder()));
    const QString defaultFile = configFolder() + QStringLiteral("Default.RFSwitchConfig");
    const QByteArray own = "[Options]\r\nbShowPath=1\r\n";
    writeFile(defaultFile, own);
    start();
    QCOMPARE(readFile(defaultFile), own);
    QVERIFY(!m_form->unit().options().bShowPath);
    m_form.reset();

    const QString target = m_dir->filePath(QStringLiteral("elsewhere.RFSwitchConfig"));
    QVERIFY(QFile::rename(defaultFile, target));
    QVERIFY(QFile::link(target, defaultFile));
    start();
    QCOMPARE(readFile(target), own);
    QVERIFY(QFileInfo(defaultFile).isSymLink());
    m_form.reset();

    // A dangling link, set by whoever may write to the shared folder: its target is not created.
    QVERIFY(QFile::remove(target));
    start();
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(QFileInfo(defaultFile).symLinkTarget(), target);
}

// The default file cannot be written (a file stands where its folder should be): the error is
// shown, naming the file, and the start goes on with the discovery and the registration.
void TstConfigCommands::unwritableDefaultFileStillDiscovers()
{
    writeFile(m_dir->filePath(QStringLiteral("Orvane")), "not a folder");
    ScriptedPrompts::Seen seen;
    m_prompts->acknowledge(&seen);
    start({ilBottom, ilRight, ilRight, ilRight, ilTop});

    QVERIFY2(seen.text.startsWith(QStringLiteral("Cannot write \"%1\": ")
                                      .arg(configFolder() + QStringLiteral("Default.RFSwitchConfig"))),
             qPrintable(seen.text));
    QCOMPARE(seen.kind, ScriptedPrompts::Kind::FileError);
    QCOMPARE(int(m_form->unit().relays()[0].SelPosition), int(ilBottom));
    QCOMPARE(int(m_form->unit().relays()[4].SelPosition), int(ilTop));
    QCOMPARE(int(m_form->unit().relays()[4].ActualPosition), int(ilTop));
    QVERIFY(log().contains(QStringLiteral("Determining Current Relay Positions based on feedback bits")));
    QCOMPARE(readFile(m_dir->filePath(QStringLiteral("Orvane"))), QByteArray("not a folder"));
}

// Save: the dialog opens in the configuration folder with the current file's name; the typed
// name gets the extension; the file is merged, asked about nothing; the status bar and the
// hints name it, short or in full as bShowPath was at the save.
void TstConfigCommands::saveCommand()
{
    start({ilRight, ilLeft, ilRight, ilRight, ilRight});
    editLabel(1, LabelId::Relay, QStringLiteral("<b>Amp</b> & co"));

    ScriptedPrompts::Seen first;
    m_prompts->type(QStringLiteral("Bench"), &first);
    QTest::mouseClick(probe(*m_form).SaveConfigButton(), Qt::LeftButton);
    QCOMPARE(first.kind, ScriptedPrompts::Kind::SaveFile);
    QCOMPARE(first.folder, configFolder());
    QCOMPARE(first.proposedName, QString());

    const QString bench = configFolder() + QStringLiteral("Bench.RFSwitchConfig");
    QCOMPARE(m_form->unit().currentConfigFilePath(), bench);
    QByteArray expected = relaySection(1, ilRight) + relaySection(2, ilLeft, "<b>Amp</b> & co") +
                          relaySection(3, ilRight) + relaySection(4, ilRight) + relaySection(5, ilRight);
    expected += DefaultFile.sliced(DefaultFile.indexOf("[Options]"));
    QCOMPARE(readFile(bench), expected);
    QVERIFY(!m_form->unit().labelsChanged());
    QCOMPARE(probe(*m_form).ConfigFileLabel()->text(), QStringLiteral("Bench (RFSwitchConfig)"));
    QCOMPARE(probe(*m_form).ConfigFileLabel()->textFormat(), Qt::PlainText);
    QCOMPARE(probe(*m_form).SaveConfigButton()->toolTip(),
             SaveHintPrefix + QStringLiteral("Bench (RFSwitchConfig)"));
    QCOMPARE(probe(*m_form).LoadConfigButton()->toolTip(),
             LoadHintPrefix + QStringLiteral("Bench (RFSwitchConfig)"));

    // Checked by hand, bShowPath shows nothing until the next save. That save proposes Bench,
    // replaces another extension, and keeps what the file holds beyond the program's keys.
    writeFile(bench, readFile(bench) + "[Bench notes]\r\nOwner=Lab 3\r\n");
    probe(*m_form).setOption(probe(*m_form).bShowPath(), true);
    QCOMPARE(probe(*m_form).ConfigFileLabel()->text(), QStringLiteral("Bench (RFSwitchConfig)"));
    ScriptedPrompts::Seen second;
    m_prompts->type(QStringLiteral("Bench.txt"), &second);
    QVERIFY(probe(*m_form).SaveConfigButtonClick());
    QCOMPARE(second.proposedName, QStringLiteral("Bench"));
    QCOMPARE(m_form->unit().currentConfigFilePath(), bench);
    QVERIFY(!QFileInfo::exists(configFolder() + QStringLiteral("Bench.txt")));
    QVERIFY(readFile(bench).contains("bShowPath=1\r\n\r\n[DebugMode]"));
    QVERIFY(readFile(bench).contains("\r\n[Bench notes]\r\nOwner=Lab 3\r\n\r\n"));
    QCOMPARE(probe(*m_form).ConfigFileLabel()->text(), bench);
    QCOMPARE(probe(*m_form).SaveConfigButton()->toolTip(), SaveHintPrefix + bench);

    // A path that looks like markup is still shown as typed.
    const QString odd = m_dir->filePath(QStringLiteral("<b>bold"));
    QVERIFY(QDir().mkdir(odd));
    m_prompts->type(odd + QStringLiteral("/Rack"));
    QVERIFY(probe(*m_form).SaveConfigButtonClick());
    QCOMPARE(probe(*m_form).ConfigFileLabel()->text(), odd + QStringLiteral("/Rack.RFSwitchConfig"));
    QVERIFY(probe(*m_form).SaveConfigButton()->toolTip().contains(QStringLiteral("&lt;b&gt;bold/Rack")));

    // Cancelled: nothing changes.
    m_prompts->type(QString());
    QVERIFY(!probe(*m_form).SaveConfigButtonClick());
    QCOMPARE(m_form->unit().currentConfigFilePath(), odd + QStringLiteral("/Rack.RFSwitchConfig"));
}

// A save that fails shows the error naming the file, leaves the labels marked as unsaved and no
// file behind; as a refused load, it does not become the current file (the status bar keeps the
// one before), so that Save and Load agree.
void TstConfigCommands::saveErrors()
{
    start();
    editLabel(0, LabelId::Top, QStringLiteral("Scope"));
    const QString missing = m_dir->filePath(QStringLiteral("gone/Bench"));
    ScriptedPrompts::Seen error;
    m_prompts->type(missing);
    m_prompts->acknowledge(&error);
    QVERIFY(!probe(*m_form).SaveConfigButtonClick());

    const QString file = missing + QStringLiteral(".RFSwitchConfig");
    QVERIFY2(error.text.startsWith(QStringLiteral("Cannot write \"%1\": ").arg(file)),
             qPrintable(error.text));
    QCOMPARE(error.kind, ScriptedPrompts::Kind::FileError);
    QVERIFY(m_form->unit().labelsChanged());
    QCOMPARE(m_form->unit().currentConfigFilePath(), QString());
    QVERIFY(probe(*m_form).ConfigFileLabel()->text() != QStringLiteral("Bench (RFSwitchConfig)"));
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("gone"))));
}

// Load: settings, texts, then positions. A stored input that differs from the reported one is
// asked about, listing the change; No drives nothing, Yes drives all five. On the window's own
// dialogs, the way a user goes.
void TstConfigCommands::loadDrivesSwitchesAfterConfirmation()
{
    start();
    probe(*m_form).setCommandPrompts(nullptr);
    const QString bench = configFolder() + QStringLiteral("Bench.RFSwitchConfig");
    writeFile(bench, relaySection(1, ilRight) + relaySection(2, ilLeft, "Amp <i>2</i>") +
                         "[Relay 4]\r\nSelPosition=9\r\n[Options]\r\nbShowPath=1\r\nbAnimated=1\r\n"
                         "[DebugMode]\r\nEnabled=1\r\nbPulseRelays=0\r\n");

    const QString question =
        QStringLiteral("You are loading a file that will cause your selected inputs to change. "
                       "Are you certain you wish to do this? \r\n"
                       "Input Bank 2 will change from 21 to 23\r\n");
    ModalScript::FileDialog dialog;
    ModalScript::Box no;
    m_script->type(QStringLiteral("Bench.RFSwitchConfig"), &dialog);
    m_script->answer(QMessageBox::No, &no);
    const qsizetype logBefore = log().size();
    QTest::mouseClick(probe(*m_form).LoadConfigButton(), Qt::LeftButton);

    QCOMPARE(dialog.objectName, QStringLiteral("OpenDialog"));
    QCOMPARE(dialog.folder + QLatin1Char('/'), configFolder());
    QCOMPARE(dialog.defaultSuffix, QString());
    QCOMPARE(no.text, question);
    QCOMPARE(no.format, Qt::PlainText);
    QCOMPARE(no.buttons, YesNoCancel);
    QCOMPARE(no.defaultButton, QMessageBox::No);
    // The real dialogs run an event loop: a readback tick may log its card calls meanwhile.
    QStringList loadLines = log().sliced(logBefore);
    loadLines.removeIf([](const QString &line) { return line.contains(QLatin1String(" : Code ")); });
    // Each option that the file changes is told too.
    QCOMPARE(
        loadLines,
        (QStringList{QStringLiteral("Loading Settings from ") + bench, QStringLiteral("Option bShowPath on"),
                     QStringLiteral("Option bAnimated on"), QStringLiteral("Option bDefaultToESC on"),
                     QStringLiteral("Option bPulseRelays off"),
                     QStringLiteral("Loading Text Labels from ") + bench,
                     QStringLiteral("Loading RF Switch Positions from ") + bench}));
    QCOMPARE(m_card->position(1), ilRight);
    QCOMPARE(int(m_form->unit().relays()[1].SelPosition), int(ilRight));
    QVERIFY(m_form->unit().signalsChanged()); // the switches stand apart from the file just loaded
    // The rest of the file is applied.
    QCOMPARE(probe(*m_form).Relays()[1]->RelayLabel->text(), QStringLiteral("Amp <i>2</i>"));
    QVERIFY(probe(*m_form).bShowPath()->isChecked() && probe(*m_form).bAnimated()->isChecked() &&
            probe(*m_form).bDefaultToESC()->isChecked());
    QVERIFY(!probe(*m_form).bPulseRelays()->isChecked() && !m_form->unit().options().bPulseRelays);
    QVERIFY(probe(*m_form).DebugDetailsButtonProxy()->isVisible());
    QCOMPARE(probe(*m_form).ConfigFileLabel()->text(), bench);

    // Again, Yes: every switch is driven, the second to its stored input.
    m_script->type(QStringLiteral("Bench.RFSwitchConfig"));
    m_script->answer(QMessageBox::Yes);
    probe(*m_form).LoadConfigButtonClick();
    // The file turned pulses off: the coil stays on, and the switch moves once it has been held
    // for the switching time.
    m_clock->advance(SimulatedCard::DefaultSwitchingTimeMs);
    QCOMPARE(m_card->position(1), ilLeft);
    QCOMPARE(int(m_form->unit().relays()[1].SelPosition), int(ilLeft));
    QCOMPARE(int(m_form->unit().relays()[3].SelPosition), int(ilRight));
    QCOMPARE(log().filter(QStringLiteral("DIO_Write1(4294967293, 6, -1)")).size(), 1);
    QVERIFY(!m_form->unit().signalsChanged());
    QTRY_COMPARE(int(m_form->unit().relays()[1].ActualPosition), int(ilLeft));

    // A file whose positions match asks nothing and drives all five again.
    const qsizetype writesBefore = log().filter(QStringLiteral("DIO_Write1(")).size();
    m_script->type(QStringLiteral("Bench"));
    probe(*m_form).LoadConfigButtonClick();
    QCOMPARE(m_form->unit().currentConfigFilePath(), configFolder() + QStringLiteral("Bench"));
    QCOMPARE(probe(*m_form).ConfigFileLabel()->text(), configFolder() + QStringLiteral("Bench"));
    // "Bench" without extension does not exist: the options take their defaults, every switch
    // goes to its reported input (latched now: bPulseRelays defaults to on, so pulses again).
    QVERIFY(log().filter(QStringLiteral("DIO_Write1(")).size() > writesBefore);
}

// A file opened from the desktop (the command line's file) is loaded after the start-up step as
// the Load command loads a chosen file: same log lines, same question, the current file shown.
void TstConfigCommands::fileArgumentLoadsAfterStartUp_data()
{
    QTest::addColumn<CommandPrompts::Answer>("answer");
    QTest::addColumn<bool>("driven");
    QTest::newRow("yes") << CommandPrompts::Answer::Yes << true;
    QTest::newRow("no") << CommandPrompts::Answer::No << false;
}

void TstConfigCommands::fileArgumentLoadsAfterStartUp()
{
    QFETCH(CommandPrompts::Answer, answer);
    QFETCH(bool, driven);
    const QString file = m_dir->filePath(QStringLiteral("Opened.RFSwitchConfig"));
    writeFile(file, "[Relay 2]\r\nSelPosition=4\r\n[Options]\r\nbShowPath=1\r\n");
    makeForm(
        std::make_unique<SimulatedCard>(*m_clock, Positions{ilRight, ilRight, ilRight, ilRight, ilRight}));
    // As the program entry does with its file argument.
    connect(m_form.get(), &TVarnelForm::startedUp, m_form.get(),
            [this, file] { m_form->openConfigFileLater(file); });
    ScriptedPrompts::Seen question;
    m_prompts->answer(answer, &question);
    m_form->show();
    QTRY_VERIFY(m_prompts->done());

    QVERIFY2(question.text.contains(QStringLiteral("Input Bank 2 will change from 21 to 24")),
             qPrintable(question.text));
    QVERIFY(question.withCancel);
    QCOMPARE(m_form->unit().currentConfigFilePath(), file);
    QCOMPARE(probe(*m_form).ConfigFileLabel()->text(), file); // bShowPath comes from the file
    QVERIFY(log().contains(QStringLiteral("Loading Settings from ") + file));
    QVERIFY(log().contains(QStringLiteral("Loading RF Switch Positions from ") + file));
    QCOMPARE(m_card->position(1) == ilTop, driven);
}

// A file argument that cannot be loaded shows an error naming it and the reason; one that is
// not there is no new configuration, as a name typed into the Load dialog is: nothing moves.
void TstConfigCommands::unreadableFileArgumentShowsError_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("folder") << "folder"
                            << "Is a directory";
    QTest::newRow("missing") << "missing"
                             << "No such file or directory";
}

void TstConfigCommands::unreadableFileArgumentShowsError()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QString path = m_dir->filePath(QStringLiteral("NotAFile.RFSwitchConfig"));
    if (kind == u"folder")
        QVERIFY(QDir().mkpath(path));
    makeForm(std::make_unique<SimulatedCard>(*m_clock, Positions{ilLeft, ilLeft, ilLeft, ilLeft, ilLeft}));
    connect(m_form.get(), &TVarnelForm::startedUp, m_form.get(),
            [this, path] { m_form->openConfigFileLater(path); });
    ScriptedPrompts::Seen error;
    m_prompts->acknowledge(&error);
    m_form->show();
    QTRY_VERIFY(m_prompts->done());
    QCOMPARE(error.text, QStringLiteral("Cannot read \"%1\": %2").arg(path, reason));
    QCOMPARE(error.kind, ScriptedPrompts::Kind::FileError);
    QVERIFY(m_form->isVisible()); // runs on
    QVERIFY(log().filter(QStringLiteral("Loading Settings from")).isEmpty());
    QCOMPARE(m_form->unit().currentConfigFilePath(), QString());
    for (int r = 0; r < RelayCount; ++r)
        QCOMPARE(int(m_card->position(r)), int(ilLeft));
}

// Unsaved label texts: Load asks first; No ends the command, Yes opens the dialog, and a
// cancelled dialog keeps the texts and the flag.
void TstConfigCommands::loadQuestionAndCancel()
{
    start();
    editLabel(2, LabelId::Left, QStringLiteral("Generator"));

    ScriptedPrompts::Seen question;
    m_prompts->answer(CommandPrompts::Answer::No, &question);
    probe(*m_form).LoadConfigButtonClick();
    QCOMPARE(question.text, LoadQuestion);
    QVERIFY(!question.withCancel); // Yes and No only

    m_prompts->answer(CommandPrompts::Answer::Yes);
    m_prompts->type(QString());
    probe(*m_form).LoadConfigButtonClick();
    QVERIFY(m_form->unit().labelsChanged());
    QCOMPARE(probe(*m_form).Relays()[2]->LeftLabel->text(), QStringLiteral("Generator"));
    QVERIFY(m_form->unit().currentConfigFilePath().isEmpty());
    QCOMPARE(probe(*m_form).ConfigFileLabel()->text(), QStringLiteral("No configuration loaded"));
}

// A missing file loads as empty; a file that is no regular file, or binary garbage, neither
// crashes nor changes other files: the first shows an error naming it and does not become the
// current file, the second loads defaults.
void TstConfigCommands::loadMissingAndUnreadableFiles()
{
    start({ilTop, ilRight, ilRight, ilRight, ilRight});
    m_form->unit().setLabelText(0, LabelId::Relay, QStringLiteral("kept"));
    m_form->unit().setLabelsChanged(false);
    QVERIFY(QDir().mkpath(configFolder()));

    const QString fifo = configFolder() + QStringLiteral("Pipe.RFSwitchConfig");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ScriptedPrompts::Seen error;
    m_prompts->type(QStringLiteral("Pipe.RFSwitchConfig"));
    m_prompts->acknowledge(&error);
    probe(*m_form).LoadConfigButtonClick();
    QCOMPARE(error.text, QStringLiteral("Cannot read \"%1\": Not a regular file").arg(fifo));
    QCOMPARE(error.kind, ScriptedPrompts::Kind::FileError);
    // Refused before it is read: it does not become the file the next Save writes into.
    QCOMPARE(m_form->unit().currentConfigFilePath(), QString());
    QVERIFY(!probe(*m_form).bShowPath()->isChecked()); // stopped before any option was set

    // A valid configuration followed by a million long lines: refused as a whole, unread.
    const QString huge = configFolder() + QStringLiteral("Huge.RFSwitchConfig");
    writeFile(huge, "[Options]\r\nbShowPath=1\r\n[Relay 1]\r\nSelPosition=2\r\n");
    QVERIFY(QFile::resize(huge, 200'000'000));
    m_prompts->type(QStringLiteral("Huge.RFSwitchConfig"));
    m_prompts->acknowledge(&error);
    probe(*m_form).LoadConfigButtonClick();
    QCOMPARE(error.text, QStringLiteral("Cannot read \"%1\": The file is 200000000 bytes; a configuration "
                                        "file is at most 4194304 bytes (4 MiB)")
                             .arg(huge));
    QVERIFY(!probe(*m_form).bShowPath()->isChecked());
    QCOMPARE(int(m_form->unit().relays()[0].SelPosition), int(ilTop));
    QCOMPARE(m_form->unit().currentConfigFilePath(), QString());
    QCOMPARE(probe(*m_form).ConfigFileLabel()->text(), QStringLiteral("No configuration loaded"));

    QByteArray garbage(256 << 10, Qt::Uninitialized);
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((quint32(i) * 40503u) >> 7);
    const QString junk = configFolder() + QStringLiteral("Junk.RFSwitchConfig");
    writeFile(junk, "\xFF\xFE" + garbage + "x");
    const QByteArray defaultBefore = readFile(configFolder() + QStringLiteral("Default.RFSwitchConfig"));
    m_prompts->type(QStringLiteral("Junk.RFSwitchConfig"));
    probe(*m_form).LoadConfigButtonClick();
    QVERIFY(probe(*m_form).bShowPath()->isChecked());
    QCOMPARE(int(m_form->unit().relays()[0].SelPosition), int(ilTop));
    QCOMPARE(readFile(junk), "\xFF\xFE" + garbage + "x");
    QCOMPARE(readFile(configFolder() + QStringLiteral("Default.RFSwitchConfig")), defaultBefore);
}

// The close question: labels first, then positions. Yes closes; No runs the Save command and
// closes only when it saved; Cancel keeps the window. A question that keeps the window open
// ends the query.
void TstConfigCommands::closeQuestion_data()
{
    QTest::addColumn<bool>("labels");
    QTest::addColumn<bool>("positions");
    QTest::addColumn<QStringList>(
        "script"); // "Q:<answer>" answers a prompt ("Q:Ok" a file error), "F:<name>" the file choice
    QTest::addColumn<QStringList>("questions");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("saved");

    const QString L = CloseQuestion;
    const QString P = PositionsQuestion;
    QTest::newRow("nothing unsaved") << false << false << QStringList{} << QStringList{} << true << false;
    QTest::newRow("labels, Yes") << true << false << QStringList{"Q:Yes"} << QStringList{L} << true << false;
    QTest::newRow("labels, Cancel") << true << false << QStringList{"Q:Cancel"} << QStringList{L} << false
                                    << false;
    QTest::newRow("labels, No, saved")
        << true << false << QStringList{"Q:No", "F:Bench"} << QStringList{L} << true << true;
    QTest::newRow("labels, No, dialog cancelled")
        << true << false << QStringList{"Q:No", "F:"} << QStringList{L} << false << false;
    QTest::newRow("labels, No, save fails")
        << true << false << QStringList{"Q:No", "F:/nonexistent-folder/Bench", "Q:Ok"} << QStringList{L}
        << false << false;
    QTest::newRow("positions, Yes") << false << true << QStringList{"Q:Yes"} << QStringList{P} << true
                                    << false;
    QTest::newRow("positions, Cancel")
        << false << true << QStringList{"Q:Cancel"} << QStringList{P} << false << false;
    QTest::newRow("both, labels Yes, positions Cancel")
        << true << true << QStringList{"Q:Yes", "Q:Cancel"} << QStringList{L, P} << false << false;
    QTest::newRow("both, labels Cancel: no second question")
        << true << true << QStringList{"Q:Cancel"} << QStringList{L} << false << false;
    QTest::newRow("both, labels No and saved: positions saved too")
        << true << true << QStringList{"Q:No", "F:Bench"} << QStringList{L} << true << true;
}

void TstConfigCommands::closeQuestion()
{
    QFETCH(bool, labels);
    QFETCH(bool, positions);
    QFETCH(QStringList, script);
    QFETCH(QStringList, questions);
    QFETCH(bool, closes);
    QFETCH(bool, saved);

    start();
    if (labels)
        editLabel(4, LabelId::Bottom, QStringLiteral("Analyser"));
    if (positions) {
        m_form->unit().controller().doSelectInput(3, ilTop);
        QVERIFY(m_form->unit().signalsChanged());
    }

    QList<std::shared_ptr<ScriptedPrompts::Seen>> prompts;
    for (const QString &step : script) {
        const QString arg = step.sliced(2);
        if (step.startsWith(QLatin1String("F:"))) {
            m_prompts->type(arg);
            continue;
        }
        prompts.append(std::make_shared<ScriptedPrompts::Seen>());
        if (arg == QLatin1String("Ok"))
            m_prompts->acknowledge(prompts.last().get());
        else
            m_prompts->answer(arg == QLatin1String("Yes")  ? CommandPrompts::Answer::Yes
                              : arg == QLatin1String("No") ? CommandPrompts::Answer::No
                                                           : CommandPrompts::Answer::Cancel,
                              prompts.last().get());
    }

    QCOMPARE(m_form->close(), closes);
    QCOMPARE(m_form->isVisible(), !closes);
    QStringList asked;
    for (const auto &prompt : prompts) {
        if (prompt->kind == ScriptedPrompts::Kind::Question) {
            QVERIFY(prompt->withCancel);
            asked.append(prompt->text);
        }
    }
    QCOMPARE(asked, questions);
    const QString bench = configFolder() + QStringLiteral("Bench.RFSwitchConfig");
    QCOMPARE(QFileInfo::exists(bench), saved);
    if (saved) {
        QVERIFY(readFile(bench).contains("BottomLabel=Analyser\r\n"));
        QCOMPARE(readFile(bench).contains(
                     "[Relay 4]\r\nInputBankLabel=INPUT BANK 4\r\nRelayLabel=RELAY 4\r\n"
                     "OutputLabel=LABEL\r\nOutputNameLabel=OUTPUT 4\r\nBottomLabel=LABEL\r\n"
                     "LeftLabel=LABEL\r\nTopLabel=LABEL\r\nRightLabel=LABEL\r\nSelPosition=4\r\n"),
                 positions);
    }
}

// True exactly while a selection differs from the positions last saved or loaded (at start:
// the ones discovered).
void TstConfigCommands::signalsChangedFollowsPositions()
{
    start({ilRight, ilBottom, ilRight, ilRight, ilRight});
    QVERIFY(!m_form->unit().signalsChanged());
    m_form->unit().controller().doSelectInput(0, ilLeft);
    QVERIFY(m_form->unit().signalsChanged());
    m_form->unit().controller().doSelectInput(0, ilRight);
    QVERIFY(!m_form->unit().signalsChanged());
    m_form->unit().controller().doSelectInput(1, ilTop);
    QVERIFY(m_form->unit().signalsChanged());

    m_prompts->type(QStringLiteral("Bench"));
    QVERIFY(probe(*m_form).SaveConfigButtonClick());
    QVERIFY(!m_form->unit().signalsChanged());
    QVERIFY(readFile(configFolder() + QStringLiteral("Bench.RFSwitchConfig")).contains("SelPosition=4\r\n"));
    m_form->unit().controller().doSelectInput(1, ilBottom);
    QVERIFY(m_form->unit().signalsChanged());

    // Loading the saved file back, confirmed, puts the switch where the file has it.
    QTRY_COMPARE(int(m_form->unit().relays()[1].ActualPosition), int(ilBottom));
    ScriptedPrompts::Seen question;
    m_prompts->type(QStringLiteral("Bench.RFSwitchConfig"));
    m_prompts->answer(CommandPrompts::Answer::Yes, &question);
    probe(*m_form).LoadConfigButtonClick();
    QVERIFY(question.text.endsWith(QStringLiteral("\r\nInput Bank 2 will change from 22 to 24\r\n")));
    QVERIFY(!m_form->unit().signalsChanged());
}

QTEST_MAIN(TstConfigCommands)
#include "tst_configcommands.moc"
