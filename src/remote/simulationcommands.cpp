#include "remote/simulationcommands.h"

#include "hardware/simulation.h"
#include <QList>

namespace {

using Id = ScpiCommand::Id;

QByteArray channelList(const QList<int> &relayIndexes)
{
    QList<QByteArray> channels;
    for (const int r : relayIndexes)
        channels.append(QByteArray::number((r + 1) * 100));
    return "(@" + channels.join(',') + ')';
}

QList<int> relayIndexes(const QList<int> &channels)
{
    QList<int> relays;
    for (const int channel : channels)
        relays.append(channel / 100 - 1);
    return relays;
}

QByteArray faultsSet(const Simulation &simulation)
{
    static const std::pair<SwitchFault, const char *> switchFaults[] = {
        {SwitchFault::Stuck, "STUC"},
        {SwitchFault::WrongInput, "WRON"},
        {SwitchFault::NoContact, "NOCO"},
        {SwitchFault::TwoContacts, "TWOC"},
    };
    QList<QByteArray> set;
    for (const auto &[fault, word] : switchFaults) {
        const QList<int> switches = simulation.switchesWith(fault);
        if (!switches.isEmpty())
            set.append(QByteArray("\"SIM:FAUL ") + word + ',' + channelList(switches) + '"');
    }
    if (const std::optional<CardFault> fault = simulation.cardFault()) {
        const char *word = *fault == CardFault::Unplugged   ? "UNPL"
                           : *fault == CardFault::ReadFails ? "READ"
                                                            : "CONF";
        set.append(QByteArray("\"SIM:FAUL:CARD ") + word + '"');
    }
    return set.isEmpty() ? QByteArray("\"\"") : set.join(',');
}

} // namespace

namespace SimulationCommands {

bool isSimulation(ScpiCommand::Id id)
{
    switch (id) {
    case Id::SimFault:
    case Id::SimCardFault:
    case Id::SimFaultClear:
    case Id::SimFaultQuery:
    case Id::SimSwitchingTime:
    case Id::SimSwitchingTimeQuery: return true;
    default: return false;
    }
}

QByteArray run(Simulation &simulation, const ScpiCommand &command)
{
    switch (command.id) {
    case Id::SimFault:
        simulation.setSwitchFault(SwitchFault(command.number), relayIndexes(command.channels));
        break;
    case Id::SimCardFault: simulation.setCardFault(CardFault(command.number)); break;
    case Id::SimFaultClear: simulation.clear(relayIndexes(command.channels)); break;
    case Id::SimFaultQuery: return faultsSet(simulation);
    case Id::SimSwitchingTime: simulation.setSwitchingTimeMs(command.number); break;
    case Id::SimSwitchingTimeQuery: return QByteArray::number(simulation.switchingTimeMs());
    default: break;
    }
    return {};
}


} // namespace SimulationCommands
