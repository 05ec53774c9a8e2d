#pragma once

#include "app/elidedlabel.h"
#include "relay/relaystate.h"
#include "relay/tline.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <memory>

class Card;
class Clock;
class CommandPrompts;
class ConfigOperations;
class ConfigCommands;
class DebugControls;
class DialogPrompts;
class HealthWindow;
class LabelEditor;
class LogStore;
class QCheckBox;
class QFrame;
class QGraphicsPixmapItem;
class QGraphicsProxyWidget;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class SwitchHealth;
class SwitchUnit;
class TLabelItem;
class TRelayFrame;
class TRelayPanel;

// The main window: header with the Save, Load and Help buttons, the relay panel with the five
// relay diagrams, the status bar and the hidden debug panel with the options.
//
// A view of a SwitchUnit: it draws what the unit holds, follows the unit's signals and forwards
// clicks, edits, options and file commands to it. It keeps no copy of the unit's state, so a
// change made by another client (a script) shows here at once. The in-place label editor
// (LabelEditor), the Save and Load commands with the close question (ConfigCommands, asking
// through CommandPrompts) and the debug chord and panel (DebugControls) are objects of their
// own; the window's event handlers hand over to them.
class TVarnelForm final : public QWidget {
    Q_OBJECT

public:
    // A view of unit, which must outlive the window. The start-up step runs the unit's one (when
    // nobody has yet) once the event loop is idle.
    explicit TVarnelForm(SwitchUnit &unit, QWidget *parent = nullptr);
    // With a unit of its own on the given card and clock (tests and benchmarks); an empty
    // simulatedReason means a real card.
    TVarnelForm(std::unique_ptr<Card> &&card, Clock &clock, const QString &simulatedReason,
                QWidget *parent = nullptr);
    ~TVarnelForm() override;
    TVarnelForm(const TVarnelForm &) = delete;
    TVarnelForm &operator=(const TVarnelForm &) = delete;

    // The unit the window shows.
    SwitchUnit &unit() { return *m_unit; }

    // Set by the program entry: the log window that Show Log brings up.
    void setLogWindow(QWidget *window) { m_logWindow = window; }
    // Loads path as the Load command loads a chosen file (the question about unsaved label texts,
    // the same log lines, the question before switches move, the current file display; an error
    // is shown), once the handler that asked has returned: the load may ask a question, which
    // runs a loop of its own. For a file opened from the desktop or handed over by a second start.
    void openConfigFileLater(const QString &path);
    // Shows the window above the others: a second start of the program asked for it.
    void bringToFront();

    // Remote control, laid out in the header after the Health button: the line that shows the
    // address, the number of clients and LOCAL / REMOTE / RWLOCK while the program listens, or why
    // a click was refused (two lines at most, whole in its tool tip); the button that takes local
    // control back; the per-user switch at the right end, which the program entry reads and sets.
    QCheckBox *RemoteControlBox() const { return m_remoteControlBox; }
    // What the remote server reports: an empty address while it does not listen.
    void setRemoteListening(const QString &address, int clients);

signals:
    // The one-shot start-up step has run.
    void startedUp();
    // The user turned remote control on or off (the choice is kept per user).
    void remoteControlRequested(bool on);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Tests reach the window's parts and handlers through it (tests/support/windowprobe.h).
    friend class WindowProbe;

    // In-place label editing (LabelEditor): one shared editor over the clicked label, at most one
    // edit open. A label click opens an edit (ending an open one first); Enter or an outside click
    // with bDefaultToESC unchecked keeps the typed text; Esc, deactivation or an outside click with
    // bDefaultToESC checked drops it.
    void RenameableLabelClick(TRelayFrame *frame, TLabelItem *Sender);
    // The window losing focus drops an open edit; a click on the header or the relay panel
    // outside the editor ends it as bDefaultToESC says.
    void FormDeactivate();
    void HeaderPanelClick();
    void RelayPanelClick();

    // Show Log and help. The Help popup is open exactly while the pointer is over HelpButton.
    void ShowLogButton();
    void HelpButtonClick();
    void HelpButtonEnter();
    void HelpButtonExit();
    void HealthButtonClick(); // opens the Health window

    // The Save and Load commands (ConfigCommands). Save returns whether the configuration was
    // written (false when its file choice was cancelled or the save failed). A file error is shown.
    bool SaveConfigButtonClick();
    void LoadConfigButtonClick();
    void openConfigFile(const QString &path);
    // Asked before the window closes: unsaved label texts, then unsaved switch positions.
    void FormCloseQuery(bool &CanClose);
    // Who answers the commands' questions and file choices: the window's dialogs, or prompts
    // given here (tests), which must outlive the window or be replaced first. Null restores the
    // dialogs.
    void setCommandPrompts(CommandPrompts *prompts);

    // Asks, then ends the remote lock-out: the window takes clicks, edits and loads again.
    void TakeLocalButtonClick();
    // True, with the reason shown and logged, when a client has locked the window out.
    bool refusedWhileLocked(const QString &what);

    // The pointer over the relay diagrams, in relay-panel coordinates. A press with any button on
    // an input pin selects that input on its switch (every frame is tested); a move marks the pin
    // under the pointer (lHovering) and clears every other mark, then repaints. Leaving the panel,
    // or a move over the window itself outside it, clears every mark.
    void RelayPanelMouseDown(Qt::MouseButton Button, QPointF pos);
    void RelayPanelMouseMove(QPointF pos);
    void RelayPanelMouseLeave();
    void FormMouseMove();

    void setUp();
    void renewPathDisplay();
    void FormCreate();
    void StartUpOnIdle();
    void showStatusBar();
    void createHeader();
    void createRelayPanel();
    void createStatusBar();
    void connectLabelEditing();
    void connectPointer();
    void connectHelp();
    void createRemoteControls();
    void showRemoteState();
    void RegisterConfigFileType();
    void writeLog(const QString &line);
    // The current file as the window shows it: whole, or short where bShowPath is off.
    QString shownConfigPath() const;
    // The Save and Load buttons' tool tip: what the button does, then the current file.
    QString configHint(const QString &action) const;
    void connectHealth();
    void showHealthWarning();
    void updateBodyToolTip(int relayIndex);

    // A unit of the window's own (when not given one).
    std::unique_ptr<SwitchUnit> m_ownUnit;
    SwitchUnit *m_unit = nullptr;
    // The parts that act for the window; destroyed before its widgets, each taking its event
    // hooks with it.
    std::unique_ptr<LabelEditor> m_labelEditor;
    std::unique_ptr<DebugControls> m_debug;
    std::unique_ptr<DialogPrompts> m_dialogPrompts;
    std::unique_ptr<ConfigCommands> m_commands;

    // The components, named as in the window's design (their object names are those names); the
    // five relay frames left to right.
    std::array<TRelayFrame *, RelayCount> m_relays{};
    QFrame *m_headerPanel = nullptr;
    QPushButton *m_saveConfigButton = nullptr;
    QPushButton *m_loadConfigButton = nullptr;
    QPushButton *m_helpButton = nullptr;
    QPushButton *m_healthButton = nullptr;
    QFrame *m_helpPopup = nullptr;
    QPlainTextEdit *m_helpMemo = nullptr;
    TRelayPanel *m_relayPanel = nullptr;
    QFrame *m_errorPanel = nullptr;
    QLabel *m_error2 = nullptr;
    QGraphicsPixmapItem *m_frontPanelLogoImage = nullptr;
    QFrame *m_statusBar1 = nullptr;
    QLabel *m_readyLabel = nullptr;
    ElidedLabel *m_error = nullptr;
    ElidedLabel *m_configFileLabel = nullptr;
    ElidedLabel *m_healthLabel = nullptr;
    QLabel *m_simulatedLabel = nullptr;
    QCheckBox *m_remoteControlBox = nullptr;
    ElidedLabel *m_remoteLabel = nullptr;
    QPushButton *m_takeLocalButton = nullptr;

    QPointer<HealthWindow> m_healthWindow;
    QTimer *m_startUpTimer = nullptr;
    bool m_startedUp = false;
    QWidget *m_logWindow = nullptr;
    QString m_remoteAddress; // empty while not listening
    int m_remoteClients = 0;
};
