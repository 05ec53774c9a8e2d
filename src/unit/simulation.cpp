#include "unit/simulation.h"

#include "base/logstore.h"
#include "hardware/simulatedcard.h"
#include "relay/tline.h"

#include <algorithm>

namespace {

using Operation = SimulatedCard::Operation;

QString switchFaultText(SwitchFault fault)
{
    switch (fault) {
    case SwitchFault::Stuck: return QStringLiteral("stuck");
    case SwitchFault::NoContact: return QStringLiteral("no contact");
    case SwitchFault::TwoContacts: return QStringLiteral("two contacts");
    case SwitchFault::WrongInput: return QStringLiteral("moves to a wrong input");
    }
    return {};
}

QString cardFaultText(CardFault fault)
{
    switch (fault) {
    case CardFault::Unplugged: return QStringLiteral("card unplugged");
    case CardFault::ReadFails: return QStringLiteral("card reads fail");
    case CardFault::ConfigureFails: return QStringLiteral("card configuration fails");
    }
    return {};
}

// Sets the order of faultTexts(): stuck switches come first and those with two contacts last,
// whatever order they were set in.
constexpr SwitchFault SwitchFaults[] = {SwitchFault::Stuck, SwitchFault::WrongInput, SwitchFault::NoContact,
                                        SwitchFault::TwoContacts};

} // namespace

Simulation::Simulation(SimulatedCard &card, LogStore &log, QObject *parent)
    : QObject(parent)
    , m_card(card)
    , m_log(log)
{
}

void Simulation::setSwitchFault(SwitchFault fault, const QList<int> &relayIndexes)
{
    for (const int r : relayIndexes) {
        // An index out of range is skipped and the rest of the list still takes effect. told()
        // runs in either case, so even a list without a valid index logs a line.
        if (r < 0 || r >= RelayCount)
            continue;
        switch (fault) {
        case SwitchFault::Stuck:
        case SwitchFault::WrongInput:
            // Writing both flags makes one fault of motion replace the other. The contacts are not
            // touched, so a stuck switch may show no contact as well.
            m_card.setStuck(r, fault == SwitchFault::Stuck);
            m_card.setWrongInput(r, fault == SwitchFault::WrongInput);
            break;
        case SwitchFault::NoContact: m_card.setContacts(r, SimulatedCard::Contacts::None); break;
        case SwitchFault::TwoContacts: m_card.setContacts(r, SimulatedCard::Contacts::Two); break;
        }
    }
    told();
}

void Simulation::setCardFault(CardFault fault)
{
    const bool configure = fault == CardFault::ConfigureFails;
    // Every setting is written on each call, which is what removes the previous card fault: going
    // from Unplugged to ReadFails attaches the card again, makes DioRead1 fail and lets both
    // configure operations work.
    m_card.setAttached(fault != CardFault::Unplugged);
    m_card.failCalls(Operation::DioRead1,
                     fault == CardFault::ReadFails ? std::optional<quint32>(FailStatus) : std::nullopt);
    m_card.failCalls(Operation::DioConfigure, configure ? std::optional<quint32>(FailStatus) : std::nullopt);
    m_card.failCalls(Operation::DioConfigureMasked,
                     configure ? std::optional<quint32>(FailStatus) : std::nullopt);
    told();
}

void Simulation::clear(const QList<int> &relayIndexes)
{
    // Only an empty list is widened to all switches and the card. A list holding nothing but
    // invalid indexes is not empty, so it clears nothing.
    QList<int> switches = relayIndexes;
    if (relayIndexes.isEmpty()) {
        for (int r = 0; r < RelayCount; ++r)
            switches.append(r);
        // Plugged back in, the card comes up unconfigured; the readback configures it again.
        m_card.setAttached(true);
        for (const Operation op :
             {Operation::DioRead1, Operation::DioConfigure, Operation::DioConfigureMasked})
            m_card.failCalls(op, std::nullopt);
    }
    for (const int r : std::as_const(switches)) {
        if (r < 0 || r >= RelayCount)
            continue;
        m_card.setStuck(r, false);
        m_card.setWrongInput(r, false);
        m_card.setContacts(r, SimulatedCard::Contacts::One);
    }
    told();
}

void Simulation::setSwitchingTimeMs(int ms)
{
    // Out of range values are limited, not refused: -5 becomes 0 and 70000 becomes 60000. The log
    // line below asks the card for the time, so it shows what was set and not what was asked for.
    m_card.setTravelTimeMs(std::clamp(ms, 0, MaxSwitchingTimeMs));
    m_log.append(QStringLiteral("Simulated switching time: %1 ms").arg(m_card.travelTimeMs()),
                 LogLevel::Warning);
    emit changed();
}

int Simulation::switchingTimeMs() const
{
    return m_card.travelTimeMs();
}

QList<int> Simulation::switchesWith(SwitchFault fault) const
{
    QList<int> switches;
    for (int r = 0; r < RelayCount; ++r) {
        bool has = false;
        switch (fault) {
        case SwitchFault::Stuck: has = m_card.isStuck(r); break;
        // A switch with both flags set on the card is listed as stuck only, so it never shows two
        // faults of motion.
        case SwitchFault::WrongInput: has = m_card.isWrongInput(r) && !m_card.isStuck(r); break;
        case SwitchFault::NoContact: has = m_card.contacts(r) == SimulatedCard::Contacts::None; break;
        case SwitchFault::TwoContacts: has = m_card.contacts(r) == SimulatedCard::Contacts::Two; break;
        }
        if (has)
            switches.append(r);
    }
    return switches;
}

std::optional<CardFault> Simulation::cardFault() const
{
    // The order decides what is told when the card has several faults at once: being unplugged
    // hides failing reads, and failing reads hide a failing configuration.
    if (!m_card.isAttached())
        return CardFault::Unplugged;
    if (m_card.failing(Operation::DioRead1))
        return CardFault::ReadFails;
    if (m_card.failing(Operation::DioConfigure))
        return CardFault::ConfigureFails;
    return std::nullopt;
}

QStringList Simulation::faultTexts() const
{
    QStringList texts;
    for (const SwitchFault fault : SwitchFaults) {
        const QList<int> switches = switchesWith(fault);
        for (const int r : switches)
            texts.append(QStringLiteral("switch %1 %2").arg(r + 1).arg(switchFaultText(fault)));
    }
    if (const std::optional<CardFault> fault = cardFault())
        texts.append(cardFaultText(*fault));
    return texts;
}

void Simulation::told()
{
    // Read after the change, so the line names every fault reported and not just the new one: no
    // contact set on switch 3 while switch 1 is stuck logs "switch 1 stuck, switch 3 no contact".
    const QStringList texts = faultTexts();
    m_log.append(texts.isEmpty() ? QStringLiteral("Simulated faults: none")
                                 : QStringLiteral("Simulated faults: ") + texts.join(QLatin1String(", ")),
                 LogLevel::Warning);
    emit changed();
}
