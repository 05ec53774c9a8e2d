#include "unit/eventwriter.h"

#include "hardware/clock.h"
#include "hardware/switchcontroller.h"
#include "unit/switchunit.h"

#include <QTimer>

EventWriter::EventWriter(SwitchUnit &unit, QObject *parent)
    : QObject(parent)
    , m_unit(unit)
{
    SwitchController *controller = &unit.controller();
    connect(controller, &SwitchController::inputDriven, this, &EventWriter::driven);
    connect(controller, &SwitchController::readbackRead, this, &EventWriter::readback);
    connect(controller, &SwitchController::statusChanged, this, &EventWriter::lookAtCardLater);
}

QString EventWriter::positionText(TLine line)
{
    if (isInput(line))
        return QStringLiteral("input %1").arg(int(line));
    switch (line) {
    case ilCenter: return QStringLiteral("the common output");
    case ilError: return QStringLiteral("an error position");
    default: return QStringLiteral("no input");
    }
}

QString EventWriter::cardState(const SwitchUnit &unit)
{
    if (!unit.communicationError())
        return QStringLiteral("Ready");
    const QString &why = unit.communicationErrorText();
    // A status the status bar names no fault for leaves it "Ready": the log says the same, and
    // which call answered what.
    if (unit.cardStatus().readyLabel == QLatin1String("Ready"))
        return QStringLiteral("Ready, but ") + (why.isEmpty() ? QStringLiteral("a call failed") : why);
    return QStringLiteral("Not Ready, ") + (why.isEmpty() ? QStringLiteral("Communications Error") : why);
}

void EventWriter::driven(int relayIndex, TLine from, TLine to, bool cardAnswered)
{
    Track &t = m_tracks[size_t(relayIndex)];
    t.awaiting = false;
    const QString head = QStringLiteral("Switch %1: ").arg(relayIndex + 1);
    if (!cardAnswered) {
        // A call after the coil came on may be the one that failed: the feedback says whether the
        // switch moved.
        m_unit.appendLog(head + positionText(to) + QStringLiteral(": a card call of its drive failed"),
                         LogLevel::Error);
    } else if (from == to) {
        m_unit.appendLog(head + positionText(to) + QStringLiteral(" selected again"));
    } else {
        m_unit.appendLog(head + positionText(to) + QStringLiteral(" selected, was ") + positionText(from));
    }
    // Only an input can be confirmed by the feedback.
    if (isInput(to)) {
        t.awaiting = true;
        t.selectedAtMs = m_unit.clock().nowMs();
    }
    lookAtCardLater();
}

void EventWriter::readback(int relayIndex, ReadbackResult result)
{
    Track &t = m_tracks[size_t(relayIndex)];
    const RelayState &relay = m_unit.relay(relayIndex);
    const QString head = QStringLiteral("Switch %1: ").arg(relayIndex + 1);
    if (relayIndex == RelayCount - 1)
        lookAtCardLater(); // the tick's last result: its card calls are done
    if (t.awaiting) {
        if (result == ReadbackResult::Confirmed) {
            t.awaiting = false;
            t.last = result;
            m_unit.appendLog(head + positionText(relay.SelPosition) + QStringLiteral(" confirmed"));
        } else if (m_unit.clock().nowMs() - t.selectedAtMs >= ConfirmWithinMs) {
            // Still moving before that: a coil pulse and the contacts' travel take their time.
            t.awaiting = false;
            // Noted here as well, so that the next tick does not report the same fault again as a
            // feedback error. If the contact closes later, the change to Confirmed gives the
            // "again" line.
            t.last = result;
            m_unit.appendLog(head + positionText(relay.SelPosition) + QStringLiteral(" not confirmed: ") +
                                 feedbackText(relayIndex, result),
                             LogLevel::Error);
        }
        // During the wait a mismatch is no feedback error yet, so the code below must not see it.
        return;
    }
    // A card that does not answer is told once, as the card's state, not per switch and tick.
    if (result == ReadbackResult::CommunicationError || result == t.last)
        return;
    // Reached only on a change: NoContact followed by WrongInput writes a second error line, while
    // a repeated NoContact writes none. A communication error outside a wait leaves this value
    // alone, so a switch found as before once the card answers again adds no line.
    t.last = result;
    if (result == ReadbackResult::Confirmed)
        m_unit.appendLog(head + QStringLiteral("feedback shows ") + positionText(relay.SelPosition) +
                         QStringLiteral(" again"));
    else
        m_unit.appendLog(head + QStringLiteral("feedback error: ") + positionText(relay.SelPosition) +
                             QStringLiteral(" selected, ") + feedbackText(relayIndex, result),
                         LogLevel::Error);
}

QString EventWriter::feedbackText(int relayIndex, ReadbackResult result) const
{
    switch (result) {
    case ReadbackResult::Confirmed: return QStringLiteral("feedback confirms it");
    case ReadbackResult::WrongInput:
        return QStringLiteral("feedback shows ") + positionText(m_unit.relay(relayIndex).ActualPosition);
    case ReadbackResult::NoContact: return QStringLiteral("no contact closed");
    case ReadbackResult::TwoContacts: return QStringLiteral("more than one contact closed");
    case ReadbackResult::CommunicationError: return QStringLiteral("the card does not answer");
    }
    return {};
}

void EventWriter::lookAtCardLater()
{
    // One look serves all requests made before it runs.
    if (m_cardLookPending)
        return;
    m_cardLookPending = true;
    QTimer::singleShot(0, this, &EventWriter::lookAtCard);
}

void EventWriter::lookAtCard()
{
    m_cardLookPending = false;
    const QString state = cardState(m_unit);
    if (state == m_cardState)
        return;
    m_cardState = state;
    m_unit.appendLog(QStringLiteral("Card: ") + state,
                     !m_unit.communicationError()                               ? LogLevel::Info
                     : m_unit.cardStatus().readyLabel == QLatin1String("Ready") ? LogLevel::Warning
                                                                                : LogLevel::Error);
}
