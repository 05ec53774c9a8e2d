#include "remote/simulationcommands.h"

#include "relay/channel.h"
#include "remote/scpiparser.h"
#include "unit/simulation.h"

#include <QFile>
#include <QList>

namespace {

using Id = ScpiCommand::Id;

// Relay indexes 0 and 2 give (@100,300). This has to stay the inverse of relayIndexes(), or a
// fault read back by query and set again would land on another relay.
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
        relays.append(Channel::relayOf(channel));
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
    // With no fault set the answer is a pair of quotes, since an empty return from run() stands
    // for a command that has no answer.
    return set.isEmpty() ? QByteArray("\"\"") : set.join(',');
}

} // namespace

namespace SimulationCommands {

bool isSimulation(ScpiCommand::Id id)
{
    return (ScpiCommand::traitsOf(id) & ScpiCommand::Simulation) != 0;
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

QString runFile(Simulation &simulation, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    // A file of faults is a few lines; one of megabytes is a mistake, not a list to read.
    constexpr qint64 MaxBytes = 1 << 20;
    // Asking for one byte beyond the limit tells a file of exactly 1048576 bytes, which passes,
    // from a longer one, without reading the rest of it.
    const QByteArray bytes = file.read(MaxBytes + 1);
    if (bytes.size() > MaxBytes)
        return QStringLiteral("over 1 MiB");
    QList<ScpiCommand> commands;
    const QList<QByteArray> lines = bytes.split('\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        // Trimming also takes off the carriage return of a CRLF line end.
        const QByteArray line = lines[n].trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const ScpiParseResult parsed = ScpiParser::parseLine(line);
        const auto refuse = [n](const QString &why) {
            return QStringLiteral("line %1: %2").arg(n + 1).arg(why);
        };
        if (parsed.error.code)
            return refuse(QString::fromUtf8(parsed.error.answer()));
        // One line can hold several commands, and a single unfit one refuses the whole file.
        for (const ScpiCommand &command : parsed.commands) {
            if (!isSimulation(command.id) || command.isQuery())
                return refuse(
                    QStringLiteral("not a SIMulate command that sets a fault or the switching time: ") +
                    QString::fromUtf8(line.left(200)));
        }
        commands.append(parsed.commands);
    }
    // Reached once the last line has passed, so a refused file leaves the simulation as it was.
    for (const ScpiCommand &command : std::as_const(commands))
        run(simulation, command);
    return {};
}

} // namespace SimulationCommands
