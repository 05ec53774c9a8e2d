#pragma once

#include "base/loglevel.h"
#include "base/switchoptions.h"
#include "config/configoperations.h"
#include "config/configpaths.h"
#include "hardware/cardstatus.h"
#include "relay/relaygeometry.h"
#include "relay/relaystate.h"
#include "relay/tline.h"
#include "unit/move.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class Card;
class Clock;
class EventWriter;
class LogStore;
class Simulation;
class SwitchController;
class SwitchHealth;

// The switch unit: everything the program knows and does about the five switches, without a
// window. It owns the card, the log, the card control with its readback, the switches' state
// (selected and read positions, confirmation, label texts) as values, the options, the current
// configuration file and its two changed flags, and runs the start-up step. It alone writes the
// switches' state: the card control reports what it drives and reads, and the unit applies it.
// The window, the remote server and the headless program are its clients: they read it (a const
// reference), call its operations and follow its signals; none keeps a copy of its state.
//
// Everything runs on the thread that made it. Card calls block that thread; a pulsed selection
// does not (its 150 ms run on timers, SwitchController).
class SwitchUnit final : public QObject {
    Q_OBJECT

public:
    using Answer = ConfigOperations::Answer;
    using Confirm = std::function<Answer(const QString &text)>;
    using RelayStates = std::array<RelayState, RelayCount>;

    // Takes the card; the clock must outlive the unit. firstLogLine, when not empty, is the log's
    // first line (why the card is the simulated one, or why no card can be reached). The readback
    // timer runs from here on; nothing touches the card before startUp().
    SwitchUnit(std::unique_ptr<Card> &&card, Clock &clock, bool simulated, const QString &firstLogLine = {},
               QObject *parent = nullptr);
    ~SwitchUnit() override;
    SwitchUnit(const SwitchUnit &) = delete;
    SwitchUnit &operator=(const SwitchUnit &) = delete;

    const RelayStates &relays() const { return m_relays; }
    const RelayState &relay(int relayIndex) const { return m_relays[size_t(relayIndex)]; }
    const SwitchOptions &options() const { return m_options; }
    // Every log line: the events and the card calls, bounded at LogStore::DefaultMaxLines.
    LogStore &log() { return *m_log; }
    // The events alone (LogLevel Error, Warning, Info), bounded on their own: a script that polls
    // at full speed fills log() with card calls in seconds, and these still reach back hours.
    static constexpr qsizetype EventLines = 200'000;
    LogStore &events() { return *m_events; }
    // The card's status as the status bar shows it.
    const CardStatus &cardStatus() const;
    // Whether the card counts as not answering, and why ("Device removed"); the text is empty
    // while it answers.
    bool communicationError() const;
    const QString &communicationErrorText() const;
    // A readback found a switch away from its selected input.
    bool positionFeedbackError() const;
    // The card control, for tests and benchmarks that drive it tick by tick.
    SwitchController &controller() { return *m_controller; }
    // Counters, rated life and timeline of the switches, fed by the controller. They are stored
    // under $XDG_STATE_HOME per machine and card ("card" or "simulated"); read at startUp(), so
    // that a test may set another store path (or none: memory only) before it.
    SwitchHealth &health() { return *m_health; }
    const SwitchHealth &health() const { return *m_health; }
    Card &card() { return *m_card; }
    Clock &clock() { return m_clock; }
    bool simulated() const { return m_simulated; }
    // The faults and switching time of the simulated card; nullptr on any other card.
    Simulation *simulation() { return m_simulation.get(); }
    bool isStartedUp() const { return m_startedUp; }

    // The current configuration file: empty until the first save or load.
    QString currentConfigFilePath() const { return fCurrentConfigFilePath; }
    // Label texts changed since the last save or load.
    bool labelsChanged() const { return bLabelsChanged; }
    // Selected inputs differ from those last saved, loaded or found at start.
    bool signalsChanged() const { return bSignalsChanged; }
    // Whether the last loaded file asked for the debug details button ("Enabled" of [DebugMode]).
    bool debugEnabled() const { return m_debugEnabled; }

    // The shared documents folder, resolved on first use and kept for the life of the unit; the
    // configuration folder is that + "/Orvane/TQM540/". When the user's own documents folder stands
    // in for the machine's, the start-up step says so once in the log.
    const ConfigPaths::SharedDocuments &sharedDocuments();
    QString sharedDocumentsFolder() { return sharedDocuments().folder; }
    QString configFolder();
    // Tests and the command line give their own folder instead of the machine's.
    void setSharedDocumentsFolder(const QString &folder)
    {
        m_sharedDocuments =
            ConfigPaths::SharedDocuments{folder, ConfigPaths::SharedDocumentsSource::Environment, {}};
    }
    void setSharedDocuments(const ConfigPaths::SharedDocuments &sharedDocuments)
    {
        m_sharedDocuments = sharedDocuments;
    }

    // The start-up step, once: configures the card, writes the default configuration file when it
    // is missing, finds each switch's position from its feedback. Later calls do nothing.
    void startUp();

    // Selects an input exactly as a click on its pin does (same card calls, same log lines); the
    // readback 50 ms after the drive confirms it. A coil pulse does not block: the selection is
    // driven now or, while another is driven, after it. A move of the window's (request()) that
    // wants no result.
    void selectInput(int relayIndex, TLine line);

    // The requests: every move of a switch comes here, from whichever origin.
    //
    // The one check of who may change the unit now; empty when origin may, else why not. While a
    // remote client has locked local control out (SYSTem:RWLock) the window, the web page and a
    // second start's file change nothing; the page changes nothing while remote control is off.
    QString refusal(const Origin &origin) const;
    using MoveDone = std::function<void(const MoveResult &result)>;
    static constexpr int ConfirmTimeoutMs = 1000;
    // Asks for a move. It is checked as a whole (refusal()) before anything moves, waits behind
    // the moves asked for before it, is driven one switch after another, and is then confirmed
    // against its own targets on the unit's clock: read at once, then again after ConfirmPollMs,
    // each wait twice the one before up to ConfirmPollMaxMs, for at most ConfirmTimeoutMs. done
    // gets its one result, unless context has gone; at once for a refusal. Without done nothing
    // is confirmed (the readback shows how the switches stand).
    void request(const Move &move, const Origin &origin, QObject *context = nullptr, MoveDone done = {});
    // A move is being driven or confirmed (STATus:OPERation:CONDition? 256).
    bool moving() const { return !m_requests.isEmpty() || controllerDriving(); }
    // The origin has gone (its connection closed, its link destroyed, its login ended): its moves
    // still waiting are dropped, and a lock-out it held ends.
    void originEnded(const Origin &origin);
    // Remote control listens: the web page may change the unit only then (refusal()).
    void setRemoteControlListening(bool listening) { m_remoteListening = listening; }
    // Calls fn once every selection asked for has been driven: at once when none is under way.
    void whenDriven(QObject *context, const std::function<void()> &fn);
    // One readback tick now, instead of at the timer's next tick.
    void readbackNow();
    // Sets a label text; any text, even an unchanged one, counts as a change of the labels.
    void setLabelText(int relayIndex, LabelId label, const QString &text);
    void setOption(bool SwitchOptions::*option, bool value);
    void setCurrentConfigFilePath(const QString &path);
    void setLabelsChanged(bool changed);

    // Saves the label texts, the selected inputs and the options to path (merging into a file
    // that exists) and makes it the current file. Throws ConfigFileError.
    void saveConfig(const QString &path);
    // Where the path to load comes from. Chosen: a name picked in the open dialog, which may be
    // new and then loads as an empty file. Named: a command line, a second start or a script,
    // where a missing file is a mistake (ConfigOperations::checkLoadable).
    enum class FileOrigin { Chosen, Named };
    // Loads the options, the label texts and the selected inputs from path and makes it the
    // current file. confirm is asked before switches are driven away from their reported inputs;
    // an unset confirm asks nothing and drives them (the command line or a script asked for the
    // file). Throws ConfigFileError. A file refused before it is read (checkLoadable) changes
    // nothing, the current file included; after that, what was read before an error stays applied.
    void loadConfig(const QString &path, const Confirm &confirm = {}, FileOrigin origin = FileOrigin::Chosen);
    // The same, as one move of the switches it drives, for a requester who wants its result: done
    // gets Confirmed once every switch the file selected reads back at its input (or the
    // Unconfirmed ones). Throws ConfigFileError as loadConfig does, and then calls no done.
    void loadConfigAsMove(const QString &path, const Origin &by, QObject *context, MoveDone done);

    void appendLog(const QString &line, LogLevel level = LogLevel::Info);

    // Remote control's hold on the unit: Local, Remote (a client drives it; the window still
    // takes clicks), RwLock (a client locked the window out: no clicks, label edits or loads
    // there until the client or the user gives local control back).
    enum class RemoteState { Local, Remote, RwLock };
    Q_ENUM(RemoteState)
    RemoteState remoteState() const { return m_remoteState; }
    // Why a file handed over by a second start must not be opened now, logged; empty when it may.
    // A client that has locked local control out (SYSTem:RWLock) keeps the switches to itself.
    QString refusalToOpen(const QString &file);
    // by: who asks. A lock-out (RwLock) belongs to the origin that asked for it and ends with it;
    // Local drops the remote clients' moves that have not been driven yet (their requesters hear
    // Overtaken).
    void setRemoteState(RemoteState state, const Origin &by = Origin::window());
    // Remote origins that hold the unit in remote control: those that changed it or asked for
    // remote control, until they end (originEnded()).
    bool heldByRemoteOrigins() const { return !m_remoteHolders.isEmpty(); }
    // The origin that locked local control out, while it does.
    const std::optional<Origin> &lockOwner() const { return m_lockOwner; }

    // A switch's four feedback contacts read now, input 1 first (each read's status reported);
    // for a query between readback ticks. Changes nothing the readback keeps. Nothing when a read
    // failed.
    std::optional<std::array<bool, 4>> readContacts(int relayIndex);
    // Confirms selections without blocking, once every selection asked for has been driven
    // (whenDriven): reads the switches named at once, then those still
    // unconfirmed again after ConfirmPollMs, each wait twice the one before up to ConfirmPollMaxMs,
    // until every switch named stands confirmed at its selected input, or timeoutMs passed. done
    // gets the switches still unconfirmed (empty when all are); it may run before this returns.
    static constexpr int ConfirmPollMs = 10;
    static constexpr int ConfirmPollMaxMs = 160;
    using Confirmed = std::function<void(const QList<int> &unconfirmed)>;
    void confirmSelections(const QList<int> &relayIndexes, int timeoutMs, const Confirmed &done);

    // The save and load operations bound to this unit (tests of the file format use them).
    ConfigOperations &configOperations() { return *m_config; }

signals:
    // A switch's selected input was set: driven (a click, a script, a load) or taken from what
    // the start-up discovery or a load found. A new one is unconfirmed.
    void selectionChanged(int relayIndex);
    // A switch's feedback was read: its read position and confirmation stand as read. After the
    // start-up discovery, which takes the input it finds as the selected one too.
    void positionRead(int relayIndex);
    // A readback has ended: the confirmations of several switches may have changed.
    void readbackDone();
    void labelChanged(int relayIndex, int label);
    // cardStatus() changed.
    void cardStatusChanged();
    void currentFileChanged(const QString &path);
    void optionsChanged();
    void debugEnabledChanged(bool enabled);
    // labelsChanged() or signalsChanged() may have changed.
    void changedFlagsChanged();
    // Every line as log() takes it.
    void logLine(const QString &line, LogLevel level);
    void startedUp();
    // The start-up step could not write the default file (message names the file and the
    // reason); the start goes on.
    void startUpFileError(const QString &message);
    // A readback tick that found the card has run to its end.
    void tickCompleted();
    // remoteState() changed.
    void remoteStateChanged(SwitchUnit::RemoteState state);

private:
    struct Request {
        quint64 id = 0;
        Move move;
        Origin origin;
        bool wantsResult = false;
        QPointer<QObject> context;
        bool hadContext = false;
        MoveDone done;
        qsizetype next = 0;      // the next target to drive
        bool driving = false;    // its drives run (or the load that makes it)
        bool confirming = false; // driven: its feedback is read until confirmed
        QList<int> overtaken;    // switches another origin changed after this one drove them
        QString overtakenBy;     // who, as the log names it
        qint64 confirmStartedMs = 0;
        int confirmWaitMs = ConfirmPollMs;
    };
    std::shared_ptr<Request> newRequest(const Origin &origin, QObject *context, MoveDone done);
    bool controllerDriving() const;
    void driveNextRequest();
    void driveTarget(const std::shared_ptr<Request> &request);
    void driven(const std::shared_ptr<Request> &request);
    void confirm(const std::shared_ptr<Request> &request);
    void finish(const std::shared_ptr<Request> &request, const MoveResult &result);
    void dropUndriven(const QString &why, bool remoteOnly, const std::optional<Origin> &only = std::nullopt);
    // Every drive the card control is asked for, in its order: who asked, for which request.
    struct Drive {
        int relayIndex = 0;
        quint64 requestId = 0;
        QString by;
    };
    void selectFor(int relayIndex, TLine line, quint64 requestId, const QString &by);
    void noteDrive(int relayIndex, TLine line);
    void updateSignalsChanged();
    void setSelection(int relayIndex, TLine line);
    void writeDefaultConfigIfMissing();

    // Destroyed in reverse order: the operations and the controller before the card and the log.
    std::unique_ptr<LogStore> m_log;
    std::unique_ptr<LogStore> m_events;
    std::unique_ptr<Card> m_card;
    Clock &m_clock;
    bool m_simulated;
    SwitchOptions m_options;
    bool bLabelsChanged = false;
    bool bSignalsChanged = false;
    bool m_debugEnabled = false;
    QString fCurrentConfigFilePath;
    RelayStates m_relays;
    std::unique_ptr<SwitchController> m_controller;
    std::unique_ptr<ConfigOperations> m_config;
    std::unique_ptr<EventWriter> m_eventWriter;
    std::unique_ptr<Simulation> m_simulation;
    std::unique_ptr<SwitchHealth> m_health; // destroyed first: it writes its store on the way out
    Confirm m_loadConfirm;                  // the question of the load in progress
    std::optional<ConfigPaths::SharedDocuments> m_sharedDocuments;
    bool m_startedUp = false;
    RemoteState m_remoteState = RemoteState::Local;
    std::optional<Origin> m_lockOwner;
    QList<Origin> m_remoteHolders;
    bool m_remoteListening = false;
    QList<std::shared_ptr<Request>> m_requests; // in the order they were asked for
    std::shared_ptr<Request> m_loadRequest;     // the load whose selections are being made
    quint64 m_lastRequestId = 0;
    QList<Drive> m_drives; // asked of the card control, not yet begun
};
