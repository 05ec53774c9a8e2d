#pragma once

#include "hardware/cardstatus.h"
#include "hardware/readbackresult.h"
#include "relay/relaystate.h"
#include "relay/tline.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <functional>
#include <optional>

class Card;
class Clock;
class LogStore;
struct SwitchOptions;

// Drives and reads the five switches through the card: configuration and the device check,
// the start-up discovery of the positions, the selection of an input and the periodic readback.
// It keeps the card's status (CardStatus: the texts a view shows of it) and the coils it holds,
// and writes a log line for every card status. The switches' state is not its own: it reads the
// owner's values and reports what it drives and reads (selected, discovered, positionRead,
// confirmationsLost), which the owner applies at once (a direct connection) before the controller
// goes on.
//
// Everything runs on the thread that made it. Card calls block it; a pulsed selection does not:
// its coil stays on for 100 ms and the wait after it lasts 50 ms on the Clock's timers while the
// event loop goes on, and selections asked for meanwhile wait their turn behind it.
class SwitchController final : public QObject {
    Q_OBJECT

public:
    using StatusBar = CardStatus;

    static constexpr quint32 ErrorRed = 0xFFFF0000;
    static constexpr quint32 ErrorBlack = 0xFF000000;
    static constexpr int ReadbackIntervalMs = 500;
    static constexpr int ReadbackAfterSelectionMs = 50; // the next tick after a selection
    static constexpr int PulseMs = 100;                 // how long a pulse holds the coil
    static constexpr int AfterPulseMs = 50;             // wait after releasing it

    using RelayStates = std::array<RelayState, RelayCount>;

    // The readback timer starts at once (500 ms). The five references must outlive the
    // controller; relays are the switches as their owner keeps them.
    SwitchController(Card &card, Clock &clock, const SwitchOptions &options, LogStore &log,
                     const RelayStates &relays, QObject *parent = nullptr);
    ~SwitchController() override;
    SwitchController(const SwitchController &) = delete;
    SwitchController &operator=(const SwitchController &) = delete;

    bool communicationError() const { return bCommunicationError; }
    // Why the card counts as not answering ("Device removed", "Code 31 on DIORead1"), whatever
    // the card status's error text says now; empty while it answers.
    const QString &communicationErrorText() const { return m_communicationErrorText; }
    bool positionFeedbackError() const { return bPositionFeedbackError; }
    const StatusBar &statusBar() const { return m_statusBar; }
    const QTimer &readbackTimer() const { return ReadbackTimer; }
    // Where the log's time of day comes from, in seconds since the epoch: the system clock unless
    // set (a benchmark plays the ticks of a minute in a second, and their texts must change as often
    // as on a bench).
    void setWallClock(std::function<qint64()> secondsSinceEpoch)
    {
        m_wallClock = std::move(secondsSinceEpoch);
    }

    // Reports a card call's status in the card status and logs "<time> : Code <stat> on <note>".
    // Returns stat.
    quint32 HandleStatus(quint32 stat, const QString &note);
    // A non-empty text sets the error (the feedback error's own text is not shown); an empty text
    // withdraws it. Both share the card status's error text: it holds whichever was set last.
    void ShowCommunicationError(const QString &text);
    void ShowPositionFeedbackError(const QString &text);

    // Ports 0-2 outputs, every line low (every coil released); ports 3-5 inputs.
    void InitCard();
    // Shows "Device not found" when no card is attached; configures the card again after a
    // communication error, with every coil at the level last driven (the coil latch mode holds
    // stays energised); then reports status 0, which withdraws the error.
    void CheckDevice();
    // Start-up: finds each switch's one closed contact (discovered), its actual and selected input.
    void DetermineCurrentPositions();
    // Selects aLine on a switch (selected) and drives its coil (pulsed or latched, as the options
    // say at this moment); the readback 50 ms after the drive confirms the move. A position that
    // is not one of the four inputs is selected, but no coil is driven: it has no coil of its own.
    //
    // Two coils of a switch are never energised together, and a pulse leaves no coil energised:
    // - a coil still held from an earlier latched selection is released before another coil of
    //   its switch comes on, also in pulse mode and after a position without a coil;
    // - a release that fails is tried once more at once; when that fails too, the card is
    //   configured again (every output line low), as the next readback tick would do;
    // - when even that fails, the new coil is not energised and the log says so.
    // In pulse mode the release and inputDriven come later, on the Clock's timers (at once on a
    // ManualClock that does not hold them), and no readback tick runs until the drive is done; a
    // selection asked for while one is driven waits behind it, in order.
    void doSelectInput(int relayIndex, TLine aLine);
    // A selection is being driven (its pulse or the wait after it) or waits for its turn.
    bool driving() const { return m_driving || !m_waiting.isEmpty(); }
    // At the end: a pulse under way is held for the rest of its time and released, without the
    // event loop; selections still waiting are dropped. Nothing is driven after it.
    void finishPulse();
    // One readback tick: reads the twenty feedback lines and confirms or flags every switch.
    // With no card to read, every switch keeps its actual input but counts as unconfirmed.
    void ReadbackTimerTimer();
    // The readback of the named switches only, as a tick reads each (statuses reported, positions
    // and results told), without the device check and without moving the next tick: the cheap
    // read that waiting for a selection's confirmation repeats.
    void readSwitches(const QList<int> &relayIndexes);
    // A switch's four feedback contacts read now, input 1 (ilRight) first; every read's status is
    // reported. Changes no state: for a remote query, between readback ticks. Nothing when a
    // read failed: the card did not say how the contacts stand.
    std::optional<std::array<bool, 4>> readContacts(int relayIndex);

    // The locale's long time format without its time-zone name: "h:mm:ss AP t" -> "h:mm:ss AP".
    static QString timeFormatWithoutZone(const QString &format);

signals:
    void statusChanged();
    // A selection of aLine is being driven on a switch: from here on it is the selected input, and
    // a new one is unconfirmed until a read finds the switch there.
    void selected(int relayIndex, TLine line);
    // The start-up discovery found a switch at input found (ilError: not at one input).
    void discovered(int relayIndex, TLine found);
    // A read of a switch's feedback found it at actual; confirmed when that is its selected input.
    void positionRead(int relayIndex, TLine actual, bool confirmed);
    // A tick found no card: nothing read confirms any selection now.
    void confirmationsLost();
    // A readback has ended: the read positions and confirmations may have changed.
    void readbackDone();
    void tickCompleted(); // a readback tick that found the card has run to its end
    // doSelectInput has driven a switch from one position to another (equal for a re-drive).
    // cardAnswered is false when a card call of the drive failed. A position that is not an input
    // drives no coil and is told with cardAnswered true.
    void inputDriven(int relayIndex, TLine from, TLine to, bool cardAnswered);
    // Every readback tick tells each switch's result, in relay order; a tick that finds no card
    // tells CommunicationError for all five.
    void readbackRead(int relayIndex, ReadbackResult result);
    // The selections asked for are driven: none runs, none waits (driving() is false).
    void drivesDone();

private:
    struct Feedback {
        int closed = 0;       // reads that gave a nonzero byte
        TLine first = ilNone; // the first input that gave one
        bool failed = false;  // a read answered a nonzero status
    };
    Feedback readFeedback(const RelayState &relay, bool report);
    // Reads one switch's feedback and tells it; returns whether it confirms the selection.
    bool readBack(const RelayState &relay);
    void configure(const std::array<uint8_t, 6> &data);
    // doSelectInput's drive, once none is under way or waiting before it.
    void drive(int relayIndex, TLine aLine);
    // Brings the readback forward and tells inputDriven; then drives the next selection waiting.
    void endDrive(int relayIndex, TLine from, TLine to);
    quint32 writeCoil(int line, quint8 level, const QString &note);
    // DIO_Configure with ports 0-2 outputs at data; all lines low forgets every held coil.
    quint32 configureCard(const std::array<uint8_t, 6> &data);
    // Every output line low, as the start-up configuration leaves them.
    quint32 releaseAllCoils();
    bool released(quint32 stat, const std::function<quint32()> &retry);
    void echo(const char *call, quint32 device, int line, quint8 level);
    void setStatusBar(const StatusBar &bar);
    QString localTimeText();
    QTime localTime(qint64 secondsSinceEpoch);

    Card &m_card;
    Clock &m_clock;
    const SwitchOptions &m_options;
    LogStore &m_log;
    QLocale m_locale;
    QString m_timeFormat;
    std::function<qint64()> m_wallClock = [] { return QDateTime::currentSecsSinceEpoch(); };
    qint64 m_timeTextSecond = -1; // seconds since the epoch that m_timeText shows
    qint64 m_zoneMinute = -1;     // minutes since the epoch the zone was last looked up in
    QString m_timeText;

    // The output data as the program last drove it, six ports, port 0 first: the bit of a coil
    // that latch mode holds is set. A configuration while the program runs carries it.
    std::array<uint8_t, 6> m_outputData{};

    const RelayStates &m_relays;
    // The coil line a latched selection left energised on each switch, -1 for none: released
    // before another coil of that switch comes on, whatever has been selected since.
    std::array<int, RelayCount> m_heldCoil;
    bool bCommunicationError = false;
    QString m_communicationErrorText;
    bool bPositionFeedbackError = false;
    StatusBar m_statusBar;
    quint32 m_driveStatus = 0;            // the statuses of the current drive's card calls, or-ed together
    bool m_driving = false;               // from a pulse's activation to the end of the wait after it
    QList<QPair<int, TLine>> m_waiting;   // selections asked for while one was driven
    std::function<void()> m_releasePulse; // set while a pulse holds its coil
    qint64 m_pulseEndMs = 0;
    QTimer ReadbackTimer;
};
