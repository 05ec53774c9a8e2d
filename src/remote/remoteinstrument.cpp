#include "remote/remoteinstrument.h"

#include "base/buildversion.h"
#include "config/configfileerror.h"
#include "health/switchhealth.h"
#include "relay/channel.h"
#include "remote/controlcharacter.h"
#include "remote/scpiparser.h"
#include "remote/simulationcommands.h"
#include "unit/switchunit.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

using Id = ScpiCommand::Id;

using Channel::relayOf;
constexpr auto lineOf = Channel::inputOf;
constexpr auto channelOf = Channel::of;

LabelId labelOf(Id id, int channel)
{
    switch (id) {
    case Id::BankName:
    case Id::BankNameQuery: return LabelId::InputBank;
    case Id::SwitchName:
    case Id::SwitchNameQuery: return LabelId::Relay;
    case Id::OutputName:
    case Id::OutputNameQuery: return LabelId::OutputName;
    default: return LabelId(labelForPosition(lineOf(channel)));
    }
}

// A line as a log shows it: printable, at most 200 characters.
QString printable(const QByteArray &line)
{
    QString text = QString::fromUtf8(line.left(200));
    for (QChar &c : text) {
        if (isControlCharacter(c, Controls::C0))
            c = QLatin1Char('?');
    }
    return line.size() > 200 ? text + QStringLiteral("...") : text;
}

// The answer for a contact the card could not read: SCPI's "not a number". A script that takes
// the answer for a 1 or a 0 fails instead of believing either.
constexpr char Unknown[] = "9.91E37";

} // namespace

RemoteInstrument::RemoteInstrument(SwitchUnit &unit, QObject *parent)
    : QObject(parent)
    , m_unit(unit)
{
}

bool RemoteInstrument::unaffectedByMoves(const QByteArray &line)
{
    const ScpiParseResult parsed = ScpiParser::parseLine(line);
    return std::all_of(parsed.commands.cbegin(), parsed.commands.cend(),
                       [](const ScpiCommand &c) { return c.has(ScpiCommand::DuringMoves); });
}

void RemoteInstrument::queueError(const ScpiError &error)
{
    m_status->queue(error);
}

void RemoteInstrument::runLine(const QByteArray &line, const Origin &origin,
                               std::shared_ptr<ScpiStatus> status, qsizetype room, Done done)
{
    Q_ASSERT(!m_done);
    m_status = std::move(status);
    const ScpiParseResult parsed = ScpiParser::parseLine(line);
    m_commands = parsed.commands;
    m_next = 0;
    m_answers.clear();
    m_origin = origin;
    m_done = std::move(done);
    m_room = room;
    m_answerBytes = 0;
    m_overflowed = false;
    m_abandoned = false;
    // The commands before a bad one run first, and the error is queued once they completed, as a
    // parser working through the line meets it: "*CLS;ROUT:CLOS (@101,102)" leaves its -221.
    m_parseError = parsed.error;
    const auto any = [this](ScpiCommand::Trait trait) {
        return std::any_of(m_commands.cbegin(), m_commands.cend(),
                           [trait](const ScpiCommand &c) { return c.has(trait); });
    };
    if (any(ScpiCommand::Logged))
        m_unit.appendLog(QStringLiteral("Remote %1: %2").arg(m_origin.name, printable(line)));
    if (any(ScpiCommand::Changes) && m_unit.remoteState() == SwitchUnit::RemoteState::Local)
        m_unit.setRemoteState(SwitchUnit::RemoteState::Remote, m_origin);
    step();
}

void RemoteInstrument::step()
{
    while (m_next < m_commands.size()) {
        const ScpiCommand command = m_commands[m_next++];
        const qsizetype before = m_answers.size();
        m_inCommand = true;
        const bool completed = execute(command);
        m_inCommand = false;
        for (qsizetype i = before; i < m_answers.size(); ++i)
            m_answerBytes += m_answers[i].size() + 1;
        if (m_answerBytes > m_room) {
            // A line of label queries can ask for megabytes: it stops here, before it costs them.
            m_overflowed = true;
            m_commands.resize(m_next);
        }
        if (!completed)
            return; // it calls step() when it completes
    }
    finish();
}

void RemoteInstrument::abandon(const QString &why)
{
    if (!m_done)
        return;
    if (!why.isEmpty()) {
        qsizetype notRun = 0;
        for (qsizetype i = m_next; i < m_commands.size(); ++i) {
            ++notRun;
            if (m_commands[i].isQuery())
                m_answers += m_commands[i].id == Id::OpcQuery ? QByteArray("1") : QByteArray(Unknown);
        }
        if (notRun > 0 || m_awaitingMove)
            queueError({ScpiError::ExecutionError,
                        QStringLiteral("%1: %2 command(s) of the line not run%3")
                            .arg(why)
                            .arg(notRun)
                            .arg(m_awaitingMove ? QStringLiteral(", its move stopped") : QString())});
    }
    // A move under way still ends as the unit says (its drive runs out, what it did drive is
    // confirmed): its result then finishes the line, without a second error for the same cause.
    m_commands.resize(m_next);
    m_abandoned = true;
}

void RemoteInstrument::finish()
{
    if (m_parseError.code)
        queueError(std::exchange(m_parseError, ScpiError{}));
    const QByteArray answers = m_answers.join(';');
    m_commands.clear();
    m_answers.clear();
    Done done = std::move(m_done);
    m_done = nullptr;
    m_status.reset();
    done(answers, m_overflowed);
}

bool RemoteInstrument::execute(const ScpiCommand &c)
{
    if (SimulationCommands::isSimulation(c.id)) {
        // A script must never set a fault on the unit itself, nor believe it did.
        if (Simulation *simulation = m_unit.simulation()) {
            const QByteArray answer = SimulationCommands::run(*simulation, c);
            if (c.isQuery())
                m_answers += answer;
        } else {
            queueError({ScpiError::ExecutionError,
                        QStringLiteral("SIMulate commands need the simulated card (--simulate)")});
        }
        return true;
    }
    switch (c.id) {
    case Id::Idn: m_answers += "Orvane,TQM540,0," + BuildVersion::current().text().toLatin1(); return true;
    case Id::Rst:
        m_status->esr = 0;
        m_status->errors.clear();
        // A lock-out is its owner's to end: another client's reset leaves it.
        if (m_unit.remoteState() == SwitchUnit::RemoteState::RwLock && m_unit.lockOwner() &&
            *m_unit.lockOwner() == m_origin) {
            m_unit.appendLog(
                QStringLiteral("Remote %1: *RST ends its lock-out of local control").arg(m_origin.name));
            m_unit.setRemoteState(SwitchUnit::RemoteState::Remote, m_origin);
        }
        return true;
    case Id::Cls:
        m_status->esr = 0;
        m_status->errors.clear();
        m_status->quesEvent = 0;
        m_status->operEvent = 0;
        return true;
    case Id::Ese: m_status->ese = quint8(c.number); return true;
    case Id::EseQuery: m_answers += QByteArray::number(m_status->ese); return true;
    case Id::EsrQuery: m_answers += QByteArray::number(std::exchange(m_status->esr, quint8(0))); return true;
    case Id::Sre: m_status->sre = quint8(c.number); return true;
    case Id::SreQuery: m_answers += QByteArray::number(m_status->sre); return true;
    case Id::StbQuery: {
        m_answers += QByteArray::number(m_status->statusByte());
        return true;
    }
    case Id::Opc: // every earlier command has completed
        m_status->esr |= ScpiStatus::EsrOperationComplete;
        return true;
    case Id::OpcQuery: m_answers += "1"; return true;
    case Id::Wai: return true;
    case Id::TstQuery: m_answers += QByteArray::number(selfTest()); return true;

    case Id::Close: {
        Move move;
        for (const int ch : c.channels)
            move.targets.append({relayOf(ch), lineOf(ch)});
        setSwitching(true);
        m_awaitingMove = true;
        m_unit.request(move, m_origin, this, [this](const MoveResult &result) { moved(result); });
        return false;
    }
    case Id::CloseQuery:
    case Id::OpenQuery: m_answers += stateOfAll(c.id == Id::CloseQuery, c.channels); return true;
    case Id::CloseStateQuery: {
        // Only the inputs read as closed; a switch not read is left out and named in the error.
        QList<QByteArray> closed;
        QList<int> unread;
        for (int r = 0; r < RelayCount; ++r) {
            const std::optional<std::array<bool, 4>> contacts = m_unit.readContacts(r);
            if (!contacts) {
                unread += r;
                continue;
            }
            for (int i = 0; i < 4; ++i) {
                if ((*contacts)[size_t(i)])
                    closed += QByteArray::number(channelOf(r, TLine(i + 1)));
            }
        }
        queueUnread(unread);
        m_answers += "(@" + closed.join(',') + ')';
        return true;
    }

    case Id::ChannelLabel:
    case Id::BankName:
    case Id::SwitchName:
    case Id::OutputName:
        for (const int ch : c.channels)
            m_unit.setLabelText(relayOf(ch), labelOf(c.id, ch), c.text);
        return true;
    case Id::ChannelLabelQuery:
    case Id::BankNameQuery:
    case Id::SwitchNameQuery:
    case Id::OutputNameQuery: {
        QList<QByteArray> texts;
        for (const int ch : c.channels)
            texts +=
                ScpiParser::quoted(m_unit.relays()[size_t(relayOf(ch))].LabelText[size_t(labelOf(c.id, ch))]);
        m_answers += texts.join(',');
        return true;
    }

    case Id::Store: {
        // A link is never followed, dangling or not: in a folder shared by a group any member can
        // plant one that points at a file of the user running us. The save refuses it, race-free.
        try {
            m_unit.saveConfig(m_unit.configFolder() + c.text);
        } catch (const ConfigFileError &e) {
            queueError({ScpiError::MassStorageError, e.cause() == ConfigFileError::Cause::SymbolicLink
                                                         ? QStringLiteral("%1 is a symbolic link").arg(c.text)
                                                         : e.message()});
        }
        return true;
    }
    case Id::Load: {
        const QString path = m_unit.configFolder() + c.text;
        // Not found only when nothing at all stands there; a FIFO, a folder or a link to a device
        // is there, and the load's own error names what it is.
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
            queueError({ScpiError::FileNameNotFound, c.text});
            return true;
        }
        // No question: it drives the positions it read, as one move.
        setSwitching(true);
        m_awaitingMove = true;
        try {
            m_unit.loadConfigAsMove(path, m_origin, this,
                                    [this](const MoveResult &result) { moved(result); });
        } catch (const ConfigFileError &e) {
            m_awaitingMove = false;
            setSwitching(false);
            queueError({ScpiError::MassStorageError, e.message()});
            return true;
        }
        return false;
    }
    case Id::CatalogQuery: {
        const QStringList files =
            QDir(m_unit.configFolder())
                .entryList({QStringLiteral("*.RFSwitchConfig")}, QDir::Files | QDir::NoSymLinks, QDir::Name);
        QList<QByteArray> names;
        for (const QString &file : files) {
            // Only names MMEM:LOAD can name: a line feed in a name would split the answer, and a
            // name that is not UTF-8 on the disk comes back with U+FFFD, which names another file.
            const QString name = file.chopped(int(qstrlen(".RFSwitchConfig")));
            QString fileName;
            if (file.contains(QChar::ReplacementCharacter) ||
                ScpiParser::configFileName(name, fileName).code != ScpiError::NoError || fileName != file)
                continue;
            names += ScpiParser::quoted(name);
        }
        m_answers += names.isEmpty() ? QByteArray("\"\"") : names.join(',');
        return true;
    }

    case Id::ErrorQuery:
        m_answers +=
            m_status->errors.isEmpty() ? ScpiError{}.answer() : m_status->errors.takeFirst().answer();
        return true;
    case Id::ErrorAllQuery: {
        QList<QByteArray> all;
        const QList<ScpiError> errors = std::exchange(m_status->errors, {});
        for (const ScpiError &e : errors)
            all += e.answer();
        m_answers += all.isEmpty() ? ScpiError{}.answer() : all.join(',');
        return true;
    }
    case Id::ErrorCountQuery: m_answers += QByteArray::number(m_status->errors.size()); return true;
    case Id::QuesEventQuery:
        m_answers += QByteArray::number(std::exchange(m_status->quesEvent, 0));
        return true;
    case Id::QuesConditionQuery: m_answers += QByteArray::number(questionableCondition()); return true;
    case Id::QuesEnable: m_status->quesEnable = quint16(c.number); return true;
    case Id::QuesEnableQuery: m_answers += QByteArray::number(m_status->quesEnable); return true;
    case Id::OperEventQuery:
        m_answers += QByteArray::number(std::exchange(m_status->operEvent, 0));
        return true;
    case Id::OperConditionQuery: m_answers += QByteArray::number(operationCondition()); return true;
    case Id::OperEnable: m_status->operEnable = quint16(c.number); return true;
    case Id::OperEnableQuery: m_answers += QByteArray::number(m_status->operEnable); return true;
    case Id::StatusPreset:
        m_status->quesEnable = 0;
        m_status->operEnable = 0;
        return true;
    default: break; // the SIMulate commands, above
    case Id::VersionQuery: m_answers += "1999.0"; return true;
    case Id::Remote: m_unit.setRemoteState(SwitchUnit::RemoteState::Remote, m_origin); return true;
    case Id::RwLock: m_unit.setRemoteState(SwitchUnit::RemoteState::RwLock, m_origin); return true;
    case Id::Local: m_unit.setRemoteState(SwitchUnit::RemoteState::Local, m_origin); return true;

    case Id::CyclesQuery:
    case Id::FeedbackErrorsQuery: {
        QList<QByteArray> counts;
        for (const int ch : c.channels)
            counts += QByteArray::number(healthCount(c.id, ch));
        m_answers += counts.join(',');
        return true;
    }
    case Id::CyclesClear: {
        // One reset (and one log line) per switch, however often the list names it.
        std::array<bool, RelayCount> cleared{};
        for (const int ch : c.channels) {
            if (!std::exchange(cleared[size_t(relayOf(ch))], true))
                m_unit.health().resetSwitch(relayOf(ch));
        }
        return true;
    }
    }
    return true;
}

quint16 RemoteInstrument::questionableCondition() const
{
    quint16 condition = 0;
    if (m_unit.positionFeedbackError())
        condition |= ScpiStatus::QuesUnconfirmed;
    if (m_unit.communicationError())
        condition |= ScpiStatus::QuesNoCard;
    return condition;
}

void RemoteInstrument::setSwitching(bool switching)
{
    if (std::exchange(m_switching, switching) != switching)
        emit operationConditionChanged();
}

quint16 RemoteInstrument::operationCondition() const
{
    // Any move of the unit's, whoever asked for it: a query that runs during a move sees it.
    return m_switching || m_unit.moving() ? ScpiStatus::OperSwitching : 0;
}

void RemoteInstrument::moved(const MoveResult &result)
{
    if (!std::exchange(m_awaitingMove, false))
        return;
    setSwitching(false);
    if (std::exchange(m_abandoned, false) && result.outcome == MoveResult::Outcome::Overtaken) {
        step();
        return;
    }
    switch (result.outcome) {
    case MoveResult::Outcome::Confirmed: break;
    case MoveResult::Outcome::Unconfirmed:
        for (const int r : result.unconfirmed) {
            const TLine expected = m_unit.relays()[size_t(r)].SelPosition;
            queueError({ScpiError::HardwareError, QStringLiteral("switch %1: expected %2, feedback %3")
                                                      .arg(r + 1)
                                                      .arg(channelOf(r, expected))
                                                      .arg(feedbackText(r))});
        }
        break;
    case MoveResult::Outcome::Overtaken: {
        QStringList switches;
        for (const int r : result.overtaken)
            switches += QString::number(r + 1);
        queueError(
            {ScpiError::HardwareError, QStringLiteral("switch %1: changed by %2 before it was confirmed")
                                           .arg(switches.join(QLatin1String(", ")), result.reason)});
        break;
    }
    case MoveResult::Outcome::Refused: queueError({ScpiError::ExecutionError, result.reason}); break;
    }
    step();
}

QString RemoteInstrument::feedbackText(int relayIndex)
{
    const std::optional<std::array<bool, 4>> contacts =
        m_unit.communicationError() ? std::nullopt : m_unit.readContacts(relayIndex);
    if (!contacts)
        return QStringLiteral("none (the card does not answer)");
    QStringList closed;
    for (int i = 0; i < 4; ++i) {
        if ((*contacts)[size_t(i)])
            closed += QString::number(channelOf(relayIndex, TLine(i + 1)));
    }
    return closed.isEmpty() ? QStringLiteral("none") : closed.join(QLatin1Char(','));
}

QByteArray RemoteInstrument::stateOfAll(bool closed, const QList<int> &channels)
{
    // One feedback read per switch named, however often the list names it.
    std::array<std::optional<std::optional<std::array<bool, 4>>>, RelayCount> read;
    QList<QByteArray> states;
    QList<int> unread;
    for (const int ch : channels) {
        const int r = relayOf(ch);
        auto &contacts = read[size_t(r)];
        if (!contacts) {
            contacts = m_unit.readContacts(r);
            if (!*contacts)
                unread += r;
        }
        if (!*contacts) {
            states += Unknown;
            continue;
        }
        const bool isClosed = (**contacts)[size_t(ch % 10 - 1)];
        states += isClosed == closed ? "1" : "0";
    }
    queueUnread(unread);
    return states.join(',');
}

void RemoteInstrument::queueUnread(const QList<int> &relayIndexes)
{
    if (relayIndexes.isEmpty())
        return;
    QStringList switches;
    for (const int r : relayIndexes)
        switches += QString::number(r + 1);
    queueError(
        {ScpiError::HardwareError,
         QStringLiteral("switch %1: the card does not answer").arg(switches.join(QLatin1String(", ")))});
}

quint64 RemoteInstrument::healthCount(ScpiCommand::Id id, int channel)
{
    const SwitchCounters &counters = m_unit.health().switchCounters(relayOf(channel));
    const auto count = [id](const InputCounters &input) {
        return id == Id::CyclesQuery ? input.operations : input.feedbackErrors;
    };
    if (channel % 10 != 0)
        return count(counters.input(lineOf(channel)));
    quint64 total = 0;
    for (const InputCounters &input : counters.inputs)
        total += count(input);
    return total;
}

int RemoteInstrument::selfTest()
{
    int failed = 0;
    QList<int> unread;
    for (int r = 0; r < RelayCount; ++r) {
        const std::optional<std::array<bool, 4>> contacts = m_unit.readContacts(r);
        if (!contacts) {
            unread += r;
            failed |= 1 << r;
            continue;
        }
        const TLine selected = m_unit.relays()[size_t(r)].SelPosition;
        int closed = 0;
        for (const bool c : *contacts)
            closed += c ? 1 : 0;
        if (closed != 1 || !isInput(selected) || !(*contacts)[size_t(selected - 1)])
            failed |= 1 << r;
    }
    queueUnread(unread);
    return failed;
}
