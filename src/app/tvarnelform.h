#pragma once

#include "app/elidedlabel.h"
#include "relay/relaystate.h"
#include "relay/tline.h"
#include "unit/switchoptions.h"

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
    // With a unit of its own on the given card and clock (tests); an empty simulatedReason means
    // a real card.
    TVarnelForm(std::unique_ptr<Card> &&card, Clock &clock, const QString &simulatedReason,
                QWidget *parent = nullptr);
    ~TVarnelForm() override;
    TVarnelForm(const TVarnelForm &) = delete;
    TVarnelForm &operator=(const TVarnelForm &) = delete;

    SwitchUnit &unit() { return *m_unit; }

    // The unit's changed flags: label texts, and selected inputs against those last saved or loaded.
    bool bLabelsChanged() const;
    bool bSignalsChanged() const;
    // The five relay frames, left to right.
    const std::array<TRelayFrame *, RelayCount> &Relays() const { return m_relays; }

    // The unit's options, which the debug panel's check boxes show; every action reads them when it acts.
    const SwitchOptions &options() const;
    // The switches as the unit holds them.
    const std::array<RelayState, RelayCount> &relayStates() const;
    // The unit's log.
    LogStore &logStore();
    // Wear and fault records of the switches: the unit's.
    SwitchHealth &health();

    // Components, by their names in the window's design (also their object names).
    QFrame *HeaderPanel() const { return m_headerPanel; }
    QPushButton *SaveConfigButton() const { return m_saveConfigButton; }
    QPushButton *LoadConfigButton() const { return m_loadConfigButton; }
    QPushButton *HelpButton() const { return m_helpButton; }
    QPushButton *HealthButton() const { return m_healthButton; } // next to Help; opens the Health window
    QFrame *HelpPopup() const { return m_helpPopup; }
    QPlainTextEdit *HelpMemo() const { return m_helpMemo; }
    TRelayPanel *RelayPanel() const { return m_relayPanel; }
    QLineEdit *Edit() const;
    QGraphicsProxyWidget *EditProxy() const;
    QPushButton *DebugDetailsButton() const;
    QGraphicsProxyWidget *DebugDetailsButtonProxy() const;
    QLabel *Error2() const { return m_error2; }
    QGraphicsPixmapItem *FrontPanelLogoImage() const { return m_frontPanelLogoImage; }
    QFrame *StatusBar1() const { return m_statusBar1; }
    QLabel *ReadyLabel() const { return m_readyLabel; }
    ElidedLabel *Error() const { return m_error; }
    ElidedLabel *ConfigFileLabel() const { return m_configFileLabel; }
    // Shown while a switch has used 90 % of its rated life.
    ElidedLabel *HealthLabel() const { return m_healthLabel; }
    // The permanent status-bar marker shown on the simulated card.
    QLabel *SimulatedLabel() const { return m_simulatedLabel; }
    QFrame *DebugPanel() const;
    QCheckBox *bUseDIO_Write1() const;
    QCheckBox *bAnimated() const;
    QCheckBox *bSimulateSuccess() const;
    QCheckBox *bPulseRelays() const;
    QCheckBox *bDefaultToESC() const;
    QPushButton *Button1() const;
    QCheckBox *bShowPath() const;

    // Sets a check box's state and the option it stands for.
    void setOption(QCheckBox *box, bool checked);

    // In-place label editing (LabelEditor): one shared editor over the clicked label, at most one
    // edit open. A label click opens an edit (ending an open one first); Enter or an outside click
    // with bDefaultToESC unchecked keeps the typed text; Esc, deactivation or an outside click with
    // bDefaultToESC checked drops it.
    bool inEditMode() const;
    TLabelItem *LabelBeingEdited() const;
    void RenameableLabelClick(TRelayFrame *frame, TLabelItem *Sender);
    void EditSubmit(bool bCancel);
    // The window losing focus drops an open edit; a click on the header or the relay panel
    // outside the editor ends it as bDefaultToESC says.
    void FormDeactivate();
    void HeaderPanelClick();
    void RelayPanelClick();

    // Debug panel and options (DebugControls), and help. Ctrl+Alt+Shift+F12 twice, with no other
    // key between, shows DebugDetailsButton; it opens and closes DebugPanel, growing or shrinking
    // the window by the panel so the relay panel keeps its size. The Help popup is open exactly
    // while the pointer is over HelpButton.
    bool bMakeDebugVisibleArmed() const;
    void DebugDetailsButtonClick();
    void ShowLogButton();
    void HelpButtonClick();
    void HelpButtonEnter();
    void HelpButtonExit();
    void HealthButtonClick();
    HealthWindow *healthWindow() const; // null until the Health button is first pressed
    // Each readback tick that runs to its end disarms the key chord.
    void disarmDebugChord();
    // The window height H after the debug panel (64 high) opens or closes: H + 64 + 0.5 or
    // H - 64 + 0.5, rounded half to even. 537 -> 602 -> 538; 538 -> 602 -> 538.
    static int heightWithDebugPanel(int H, bool opening);

    // Set by the program entry: the log window that Show Log brings up.
    void setLogWindow(QWidget *window) { m_logWindow = window; }

    // The unit's current configuration file: empty until the first Save or Load. ConfigFileLabel
    // and the Save and Load hints show it (full path with bShowPath, else "Bench (RFSwitchConfig)").
    QString CurrentConfigFilePath() const;

    // The Save and Load commands (ConfigCommands). Save returns whether the configuration was
    // written (false when its file choice was cancelled or the save failed). A file error is shown.
    bool SaveConfigButtonClick();
    void LoadConfigButtonClick();
    // Loads path as the Load command loads a chosen file: the question about unsaved label texts,
    // then the same log lines, the question before switches move, the current file display; an
    // error is shown. For a file opened from the desktop or handed over by a second start.
    void openConfigFile(const QString &path);
    // As openConfigFile, once the handler that asked has returned (the load may ask a question,
    // which runs a loop of its own).
    void openConfigFileLater(const QString &path);
    // Shows the window above the others: a second start of the program asked for it.
    void bringToFront();
    // Asked before the window closes: unsaved label texts, then unsaved switch positions.
    void FormCloseQuery(bool &CanClose);
    // Who answers the commands' questions and file choices: the window's dialogs, or prompts
    // given here (tests), which must outlive the window or be replaced first. Null restores the
    // dialogs.
    void setCommandPrompts(CommandPrompts *prompts);

    // The shared documents folder, resolved on first use and kept for the life of the window;
    // the configuration folder is that + "/Orvane/TQM540/".
    QString sharedDocumentsFolder();
    QString configFolder();

    // Remote control, laid out in the header after the Health button (no designed component
    // moves): the line that shows the address, the number of clients and LOCAL / REMOTE / RWLOCK
    // while the program listens, or why a click was refused (two lines at most, whole in its tool
    // tip); the button that takes local control back; the per-user switch at the right end.
    QCheckBox *RemoteControlBox() const { return m_remoteControlBox; }
    ElidedLabel *RemoteLabel() const { return m_remoteLabel; }
    QPushButton *TakeLocalButton() const { return m_takeLocalButton; }
    // What the remote server reports: an empty address while it does not listen.
    void setRemoteListening(const QString &address, int clients);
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

signals:
    // The one-shot start-up step has run.
    void startedUp();
    // The user turned remote control on or off (the choice is kept per user).
    void remoteControlRequested(bool on);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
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
