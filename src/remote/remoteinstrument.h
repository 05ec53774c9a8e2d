#pragma once

#include "remote/scpicommand.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class SwitchUnit;

// The instrument behind the socket: runs parsed lines against a SwitchUnit and keeps what SCPI
// keeps between lines: the one error queue of the program (20 entries), the event status
// register and the two enable registers.
//
// One line runs at a time. Most commands complete at once; a close (and a configuration load)
// drives its switches one per turn of the event loop, so a window stays as responsive as during
// a click, and then waits for the feedback to confirm them without blocking: the line completes,
// and its answers go out, only then.
class RemoteInstrument final : public QObject {
    Q_OBJECT

public:
    static constexpr int ErrorQueueLength = 20;
    static constexpr int ConfirmTimeoutMs = 1000;

    // The unit must outlive the instrument.
    explicit RemoteInstrument(SwitchUnit &unit, QObject *parent = nullptr);
    RemoteInstrument(const RemoteInstrument &) = delete;
    RemoteInstrument &operator=(const RemoteInstrument &) = delete;

    // Runs one line of a client (peer: its address, for the log) and calls done with the answers
    // of its queries joined by ';' (empty when it had none), once every command completed. Not
    // to be called again before done ran.
    using Done = std::function<void(const QByteArray &answers)>;
    void runLine(const QByteArray &line, const QString &peer, Done done);
    bool busy() const { return bool(m_done); }

    // Queues an error found outside the parser (the server's line limit).
    void queueError(const ScpiError &error);
    qsizetype errorCount() const { return m_errors.size(); }

private:
    void step();
    // Runs one command; false when it completes later (then it calls step() itself).
    bool execute(const ScpiCommand &command);
    void finish();
    void selectNext();
    void confirmed(const QList<int> &unconfirmed);
    void logChange(const QString &what);
    QByteArray stateOfAll(bool closed, const QList<int> &channels);
    int selfTest();
    // A counter of the switch health for one channel: s01..s04 that input's, s00 the switch's sum.
    quint64 healthCount(ScpiCommand::Id id, int channel);
    QString feedbackText(int relayIndex);

    SwitchUnit &m_unit;
    QList<ScpiError> m_errors;
    quint8 m_esr = 0;
    quint8 m_ese = 0;
    quint8 m_sre = 0;

    // The line running now.
    QList<ScpiCommand> m_commands;
    qsizetype m_next = 0;
    QList<QByteArray> m_answers;
    QString m_peer;
    Done m_done;
    // A close in progress: the switches still to drive, then the ones to confirm.
    QList<QPair<int, int>> m_toSelect; // relay index, input 1..4
    QList<int> m_toConfirm;
};
