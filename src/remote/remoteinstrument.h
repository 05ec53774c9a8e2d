#pragma once

#include "remote/scpicommand.h"
#include "remote/scpistatus.h"
#include "unit/move.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class SwitchUnit;

// The instrument behind the socket: runs parsed lines against a SwitchUnit, each with the
// ScpiStatus (error queue and status registers) of the connection that sent it.
//
// One line runs at a time. Most commands complete at once; a close (and a configuration load)
// drives its switches one after the other, each pulse on timers while the event loop goes on,
// and then waits for the feedback to confirm them without blocking: the line completes, and its
// answers go out, only then. Meanwhile a second instrument may run other clients' lines that
// no move can change (unaffectedByMoves).
class RemoteInstrument final : public QObject {
    Q_OBJECT

public:
    static constexpr int ConfirmTimeoutMs = 1000;

    // The unit must outlive the instrument.
    explicit RemoteInstrument(SwitchUnit &unit, QObject *parent = nullptr);
    RemoteInstrument(const RemoteInstrument &) = delete;
    RemoteInstrument &operator=(const RemoteInstrument &) = delete;

    // Runs one line of a client (origin: who asks the unit; its name is the address the log
    // shows) and calls done with the answers
    // of its queries joined by ';' (empty when it had none), once every command completed. Not
    // to be called again before done ran. Answers over room bytes stop the line where they pass
    // it: done then gets overflowed, and the answers so far.
    using Done = std::function<void(const QByteArray &answers, bool overflowed)>;
    void runLine(const QByteArray &line, const Origin &origin, std::shared_ptr<ScpiStatus> status,
                 qsizetype room, Done done);
    bool busy() const { return bool(m_done); }
    // A line of queries whose answers no close or load under way can change (*IDN?, the
    // version, the labels): it completes within runLine and changes nothing, so it may run while
    // another client's line waits for its switches. A query of the switches, the error queue or
    // *OPC? still waits: a client such as lxi-tools sends a close and the query after it on two
    // connections, and must see the close done.
    static bool unaffectedByMoves(const QByteArray &line);
    // The running line's client has gone (why empty), or the user took local control (why says
    // so): no further command of the line runs; done runs once the move under way has ended (the
    // unit has dropped the switches of a close not yet driven). Told why, the client finds an error in its
    // queue, and each query the line did not run is answered all the same (*OPC? with 1, the others with
    // 9.91E37, not a number), so that a script reading its answers does not wait for ever.
    void abandon(const QString &why = {});
    // True while a command runs (for telling a client's SYST:LOC from the user's).
    bool inCommand() const { return m_inCommand; }

    // The STATus conditions now (ScpiStatus's bits): the unit's feedback and card state, and
    // whether a close or a load is under way.
    quint16 questionableCondition() const;
    quint16 operationCondition() const;

signals:
    // operationCondition() changed.
    void operationConditionChanged();

private:
    // Into the running line's status.
    void queueError(const ScpiError &error);
    void step();
    // Runs one command; false when it completes later (then it calls step() itself).
    bool execute(const ScpiCommand &command);
    void finish();
    // The unit's answer to the running line's close or load.
    void moved(const MoveResult &result);
    // CLOSe? and OPEN?: 1 or 0 per channel, 9.91E37 (not a number) for a switch the card did
    // not read, with the error that says so.
    QByteArray stateOfAll(bool closed, const QList<int> &channels);
    void queueUnread(const QList<int> &relayIndexes);
    int selfTest();
    // A counter of the switch health for one channel: s01..s04 that input's, s00 the switch's sum.
    quint64 healthCount(ScpiCommand::Id id, int channel);
    QString feedbackText(int relayIndex);

    SwitchUnit &m_unit;

    // The line running now.
    QList<ScpiCommand> m_commands;
    qsizetype m_next = 0;
    QList<QByteArray> m_answers;
    Origin m_origin;
    Done m_done;
    std::shared_ptr<ScpiStatus> m_status; // kept by the line: its client may go while it runs
    qsizetype m_room = 0;
    qsizetype m_answerBytes = 0;
    bool m_overflowed = false;
    bool m_inCommand = false;
    bool m_switching = false;
    void setSwitching(bool switching);
    ScpiError m_parseError;      // of the line running now, queued when its commands completed
    bool m_awaitingMove = false; // the running line's close or load waits for its result
    bool m_abandoned = false;    // abandon() has told the client why its line stopped
};
