#include "remote/remoteinstrument.h"

#include "config/configfileerror.h"
#include "hardware/switchcontroller.h"
#include "health/switchhealth.h"
#include "remote/scpiparser.h"
#include "unit/buildversion.h"
#include "unit/switchunit.h"

#include <QDir>
#include <QFileInfo>

#include <optional>
#include <utility>

namespace {

using Id = ScpiCommand::Id;

// Event status register bits (IEEE 488.2).
constexpr quint8 EsrOperationComplete = 0x01;
constexpr quint8 EsrQueryError = 0x04;
constexpr quint8 EsrDeviceError = 0x08;
constexpr quint8 EsrExecutionError = 0x10;
constexpr quint8 EsrCommandError = 0x20;
// Status byte bits.
constexpr quint8 StbErrorQueue = 0x04;
constexpr quint8 StbEventSummary = 0x20;
constexpr quint8 StbRequestService = 0x40;

int relayOf(int channel)
{
    return channel / 100 - 1;
}

TLine lineOf(int channel)
{
    const int i = channel % 10;
    return i == 0 ? ilCenter : TLine(i);
}

int channelOf(int relayIndex, TLine input)
{
    return (relayIndex + 1) * 100 + int(input);
}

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
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char('?');
    }
    return line.size() > 200 ? text + QStringLiteral("...") : text;
}

bool changes(Id id)
{
    switch (id) {
    case Id::Close:
    case Id::ChannelLabel:
    case Id::BankName:
    case Id::SwitchName:
    case Id::OutputName:
    case Id::Load:
    case Id::CyclesClear: return true;
    default: return false;
    }
}

} // namespace

RemoteInstrument::RemoteInstrument(SwitchUnit &unit, QObject *parent)
    : QObject(parent)
    , m_unit(unit)
{
}

void RemoteInstrument::queueError(const ScpiError &queued)
{
    // An answer is one line: a file system's reason with a line break in it must not end it.
    ScpiError error = queued;
    for (QChar &c : error.detail) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char(' ');
    }
    const int code = error.code;
    if (code <= -100 && code > -200)
        m_esr |= EsrCommandError;
    else if (code <= -200 && code > -300)
        m_esr |= EsrExecutionError;
    else if (code <= -300 && code > -400)
        m_esr |= EsrDeviceError;
    else if (code <= -400 && code > -500)
        m_esr |= EsrQueryError;
    if (m_errors.size() < ErrorQueueLength)
        m_errors.append(error);
    else
        m_errors.last() = ScpiError{ScpiError::QueueOverflow, QString()};
    if (m_errors.last().code == ScpiError::QueueOverflow)
        m_esr |= EsrDeviceError;
}

void RemoteInstrument::runLine(const QByteArray &line, const QString &peer, Done done)
{
    Q_ASSERT(!m_done);
    const ScpiParseResult parsed = ScpiParser::parseLine(line);
    m_commands = parsed.commands;
    m_next = 0;
    m_answers.clear();
    m_peer = peer;
    m_done = std::move(done);
    if (parsed.error.code)
        queueError(parsed.error); // the commands before it still run; the error is older than theirs
    for (const ScpiCommand &c : std::as_const(m_commands)) {
        if (changes(c.id)) {
            logChange(printable(line));
            break;
        }
    }
    step();
}

void RemoteInstrument::step()
{
    while (m_next < m_commands.size()) {
        const ScpiCommand command = m_commands[m_next++];
        if (!execute(command))
            return; // it calls step() when it completes
    }
    finish();
}

void RemoteInstrument::finish()
{
    const QByteArray answers = m_answers.join(';');
    m_commands.clear();
    m_answers.clear();
    Done done = std::move(m_done);
    m_done = nullptr;
    done(answers);
}

void RemoteInstrument::logChange(const QString &what)
{
    m_unit.appendLog(QStringLiteral("Remote %1: %2").arg(m_peer, what));
    if (m_unit.remoteState() == SwitchUnit::RemoteState::Local)
        m_unit.setRemoteState(SwitchUnit::RemoteState::Remote);
}

bool RemoteInstrument::execute(const ScpiCommand &c)
{
    switch (c.id) {
    case Id::Idn: m_answers += "Orvane,TQM540,0," + BuildVersion::current().text().toLatin1(); return true;
    case Id::Rst:
        m_esr = 0;
        m_errors.clear();
        if (m_unit.remoteState() == SwitchUnit::RemoteState::RwLock)
            m_unit.setRemoteState(SwitchUnit::RemoteState::Remote);
        return true;
    case Id::Cls:
        m_esr = 0;
        m_errors.clear();
        return true;
    case Id::Ese: m_ese = quint8(c.number); return true;
    case Id::EseQuery: m_answers += QByteArray::number(m_ese); return true;
    case Id::EsrQuery:
        m_answers += QByteArray::number(m_esr);
        m_esr = 0;
        return true;
    case Id::Sre: m_sre = quint8(c.number); return true;
    case Id::SreQuery: m_answers += QByteArray::number(m_sre); return true;
    case Id::StbQuery: {
        quint8 stb = m_errors.isEmpty() ? 0 : StbErrorQueue;
        if (m_esr & m_ese)
            stb |= StbEventSummary;
        if (stb & m_sre & ~StbRequestService)
            stb |= StbRequestService;
        m_answers += QByteArray::number(stb);
        return true;
    }
    case Id::Opc: m_esr |= EsrOperationComplete; return true; // every earlier command has completed
    case Id::OpcQuery: m_answers += "1"; return true;
    case Id::Wai: return true;
    case Id::TstQuery: m_answers += QByteArray::number(selfTest()); return true;

    case Id::Close:
        m_toSelect.clear();
        m_toConfirm.clear();
        for (const int ch : c.channels) {
            m_toSelect.append({relayOf(ch), ch % 10});
            m_toConfirm.append(relayOf(ch));
        }
        selectNext();
        return false;
    case Id::CloseQuery:
    case Id::OpenQuery: m_answers += stateOfAll(c.id == Id::CloseQuery, c.channels); return true;
    case Id::CloseStateQuery: {
        QList<QByteArray> closed;
        for (int r = 0; r < RelayCount; ++r) {
            const std::array<bool, 4> contacts = m_unit.readContacts(r);
            for (int i = 0; i < 4; ++i) {
                if (contacts[size_t(i)])
                    closed += QByteArray::number(channelOf(r, TLine(i + 1)));
            }
        }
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
        const QString folder = m_unit.configFolder();
        QDir().mkpath(folder);
        try {
            m_unit.saveConfig(folder + c.text);
        } catch (const ConfigFileError &e) {
            queueError({ScpiError::MassStorageError, e.message()});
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
        try {
            // No question: it drives the positions it read.
            m_unit.loadConfig(path, {}, SwitchUnit::FileOrigin::Named);
        } catch (const ConfigFileError &e) {
            queueError({ScpiError::MassStorageError, e.message()});
            return true;
        }
        m_toSelect.clear();
        m_toConfirm.clear();
        for (int r = 0; r < RelayCount; ++r) {
            if (isInput(m_unit.relays()[size_t(r)].SelPosition))
                m_toConfirm.append(r);
        }
        m_unit.confirmSelections(m_toConfirm, ConfirmTimeoutMs,
                                 [this](const QList<int> &unconfirmed) { confirmed(unconfirmed); });
        return false;
    }
    case Id::CatalogQuery: {
        const QStringList files =
            QDir(m_unit.configFolder())
                .entryList({QStringLiteral("*.RFSwitchConfig")}, QDir::Files, QDir::Name);
        QList<QByteArray> names;
        for (const QString &file : files)
            names += ScpiParser::quoted(file.chopped(int(qstrlen(".RFSwitchConfig"))));
        m_answers += names.isEmpty() ? QByteArray("\"\"") : names.join(',');
        return true;
    }

    case Id::ErrorQuery:
        m_answers += m_errors.isEmpty() ? ScpiError{}.answer() : m_errors.takeFirst().answer();
        return true;
    case Id::ErrorCountQuery: m_answers += QByteArray::number(m_errors.size()); return true;
    case Id::VersionQuery: m_answers += "1999.0"; return true;
    case Id::Remote: m_unit.setRemoteState(SwitchUnit::RemoteState::Remote); return true;
    case Id::RwLock: m_unit.setRemoteState(SwitchUnit::RemoteState::RwLock); return true;
    case Id::Local: m_unit.setRemoteState(SwitchUnit::RemoteState::Local); return true;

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

// One switch per turn of the event loop: each selection blocks for its coil pulse, as a click
// does, and the window repaints in between.
void RemoteInstrument::selectNext()
{
    if (m_toSelect.isEmpty()) {
        m_unit.confirmSelections(m_toConfirm, ConfirmTimeoutMs,
                                 [this](const QList<int> &unconfirmed) { confirmed(unconfirmed); });
        return;
    }
    const auto [relayIndex, input] = m_toSelect.takeFirst();
    m_unit.selectInput(relayIndex, TLine(input));
    if (m_toSelect.isEmpty())
        selectNext(); // the feedback is read at once after the last selection's waits
    else
        QTimer::singleShot(0, this, &RemoteInstrument::selectNext);
}

void RemoteInstrument::confirmed(const QList<int> &unconfirmed)
{
    for (const int r : unconfirmed) {
        const TLine expected = m_unit.relays()[size_t(r)].SelPosition;
        queueError({ScpiError::HardwareError, QStringLiteral("switch %1: expected %2, feedback %3")
                                                  .arg(r + 1)
                                                  .arg(channelOf(r, expected))
                                                  .arg(feedbackText(r))});
    }
    step();
}

QString RemoteInstrument::feedbackText(int relayIndex)
{
    if (m_unit.controller().communicationError())
        return QStringLiteral("none (the card does not answer)");
    const std::array<bool, 4> contacts = m_unit.readContacts(relayIndex);
    QStringList closed;
    for (int i = 0; i < 4; ++i) {
        if (contacts[size_t(i)])
            closed += QString::number(channelOf(relayIndex, TLine(i + 1)));
    }
    return closed.isEmpty() ? QStringLiteral("none") : closed.join(QLatin1Char(','));
}

QByteArray RemoteInstrument::stateOfAll(bool closed, const QList<int> &channels)
{
    // One feedback read per switch named, however often the list names it.
    std::array<std::optional<std::array<bool, 4>>, RelayCount> read;
    QList<QByteArray> states;
    for (const int ch : channels) {
        auto &contacts = read[size_t(relayOf(ch))];
        if (!contacts)
            contacts = m_unit.readContacts(relayOf(ch));
        const bool isClosed = (*contacts)[size_t(ch % 10 - 1)];
        states += isClosed == closed ? "1" : "0";
    }
    return states.join(',');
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
    for (int r = 0; r < RelayCount; ++r) {
        const std::array<bool, 4> contacts = m_unit.readContacts(r);
        const TLine selected = m_unit.relays()[size_t(r)].SelPosition;
        int closed = 0;
        for (const bool c : contacts)
            closed += c ? 1 : 0;
        if (closed != 1 || !isInput(selected) || !contacts[size_t(selected - 1)])
            failed |= 1 << r;
    }
    return failed;
}
