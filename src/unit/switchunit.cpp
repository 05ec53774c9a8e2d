#include "unit/switchunit.h"

#include "base/logstore.h"
#include "config/configfileerror.h"
#include "config/configpaths.h"
#include "hardware/card.h"
#include "hardware/simulatedcard.h"
#include "hardware/switchcontroller.h"
#include "health/healthstore.h"
#include "health/switchhealth.h"
#include "unit/eventwriter.h"
#include "unit/simulation.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

QString optionName(bool SwitchOptions::*option)
{
    // The names of the configuration file's [DebugMode] section.
    if (option == &SwitchOptions::bPulseRelays)
        return QStringLiteral("bPulseRelays");
    if (option == &SwitchOptions::bUseDIO_Write1)
        return QStringLiteral("bUseDIO_Write1");
    if (option == &SwitchOptions::bSimulateSuccess)
        return QStringLiteral("bSimulateSuccess");
    if (option == &SwitchOptions::bAnimated)
        return QStringLiteral("bAnimated");
    if (option == &SwitchOptions::bDefaultToESC)
        return QStringLiteral("bDefaultToESC");
    return QStringLiteral("bShowPath");
}

} // namespace

SwitchUnit::SwitchUnit(std::unique_ptr<Card> &&card, Clock &clock, bool simulated,
                       const QString &firstLogLine, QObject *parent)
    : QObject(parent)
    , m_log(std::make_unique<LogStore>())
    , m_events(std::make_unique<LogStore>(EventLines))
    , m_card(std::move(card))
    , m_clock(clock)
    , m_simulated(simulated)
{
    connect(m_log.get(), &LogStore::linesAppended, this, [this] {
        const qsizetype last = m_log->lineCount() - 1;
        const LogLevel level = m_log->level(last);
        const QString line = m_log->line(last);
        if (!isCardCall(level))
            m_events->append(line, level);
        emit logLine(line, level);
    });
    // Why the card is the simulated one (never to be taken for the unit), or why there is none.
    if (!firstLogLine.isEmpty())
        m_log->append(firstLogLine, simulated ? LogLevel::Warning : LogLevel::Error);

    for (int r = 0; r < RelayCount; ++r)
        m_relays[size_t(r)] = RelayState::forRelay(r);
    m_controller = std::make_unique<SwitchController>(*m_card, m_clock, m_options, *m_log, m_relays);
    // What the card control drives and reads becomes the switches' state here, at once: it reads
    // the state back before it goes on.
    const SwitchController *ctl = m_controller.get();
    connect(ctl, &SwitchController::statusChanged, this, &SwitchUnit::cardStatusChanged);
    connect(ctl, &SwitchController::selected, this, [this](int relayIndex, TLine line) {
        setSelection(relayIndex, line);
        emit selectionChanged(relayIndex);
        // Every selection (a click, a load, a script) passes here: the flag follows it at once.
        updateSignalsChanged();
    });
    connect(ctl, &SwitchController::discovered, this, [this](int relayIndex, TLine found) {
        RelayState &s = m_relays[size_t(relayIndex)];
        s.ActualPosition = found;
        if (isInput(found))
            s.SelPosition = found;
    });
    connect(ctl, &SwitchController::positionRead, this, [this](int relayIndex, TLine actual, bool confirmed) {
        RelayState &s = m_relays[size_t(relayIndex)];
        s.ActualPosition = actual;
        s.bReadbackCorrectly = confirmed;
        emit positionRead(relayIndex);
        updateSignalsChanged();
    });
    connect(ctl, &SwitchController::confirmationsLost, this, [this] {
        for (RelayState &s : m_relays)
            s.bReadbackCorrectly = false;
    });
    connect(ctl, &SwitchController::readbackDone, this, &SwitchUnit::readbackDone);
    connect(m_controller.get(), &SwitchController::tickCompleted, this, &SwitchUnit::tickCompleted);
    m_eventWriter = std::make_unique<EventWriter>(*this);
    if (auto *card = dynamic_cast<SimulatedCard *>(m_card.get()); card && simulated)
        m_simulation = std::make_unique<Simulation>(*card, *m_log);

    m_health = std::make_unique<SwitchHealth>(
        m_clock, HealthStore::defaultPath(simulated ? QStringLiteral("simulated") : QStringLiteral("card")));
    connect(m_controller.get(), &SwitchController::inputDriven, m_health.get(), &SwitchHealth::driven);
    connect(m_controller.get(), &SwitchController::readbackRead, m_health.get(), &SwitchHealth::readback);
    connect(m_health.get(), &SwitchHealth::logLine, this,
            [this](const QString &line, LogLevel level) { m_log->append(line, level); });

    m_config =
        std::make_unique<ConfigOperations>(m_relays, m_options, bLabelsChanged, fCurrentConfigFilePath);
    ConfigOperations &ops = *m_config;
    ops.log = [this](const QString &line) { m_log->append(line); };
    ops.select = [this](int relayIndex, TLine line) { selectInput(relayIndex, line); };
    ops.confirm = [this](const QString &text) { return m_loadConfirm ? m_loadConfirm(text) : Answer::Yes; };
    ops.setDebugButtonVisible = [this](bool visible) {
        m_debugEnabled = visible;
        emit debugEnabledChanged(visible);
    };
    ops.setOption = [this](bool SwitchOptions::*option, bool checked) { setOption(option, checked); };
    ops.setCurrentPath = [this](const QString &path) { setCurrentConfigFilePath(path); };
    ops.keepSelection = [this](int relayIndex) {
        setSelection(relayIndex, m_relays[size_t(relayIndex)].ActualPosition);
    };
    ops.labelsLoaded = [this](const ConfigOperations::LabelTexts &texts) {
        for (int r = 0; r < RelayCount; ++r)
            m_relays[size_t(r)].LabelText = texts[size_t(r)];
        for (int r = 0; r < RelayCount; ++r) {
            for (int i = 0; i < LabelCount; ++i)
                emit labelChanged(r, i);
        }
    };
}

SwitchUnit::~SwitchUnit()
{
    // A pulse under way ends here, while everything that follows the card control still stands:
    // its coil is held for the rest of its 100 ms and released.
    m_controller->finishPulse();
}

const CardStatus &SwitchUnit::cardStatus() const
{
    return m_controller->statusBar();
}

bool SwitchUnit::communicationError() const
{
    return m_controller->communicationError();
}

const QString &SwitchUnit::communicationErrorText() const
{
    return m_controller->communicationErrorText();
}

bool SwitchUnit::positionFeedbackError() const
{
    return m_controller->positionFeedbackError();
}

void SwitchUnit::setSelection(int relayIndex, TLine line)
{
    RelayState &s = m_relays[size_t(relayIndex)];
    // A new selection is unconfirmed until a read finds the switch there.
    if (line != s.SelPosition)
        s.bReadbackCorrectly = false;
    s.SelPosition = line;
}

const ConfigPaths::SharedDocuments &SwitchUnit::sharedDocuments()
{
    if (!m_sharedDocuments)
        m_sharedDocuments = ConfigPaths::sharedDocuments();
    return *m_sharedDocuments;
}

QString SwitchUnit::configFolder()
{
    return ConfigPaths::configFolder(sharedDocumentsFolder());
}

void SwitchUnit::startUp()
{
    if (m_startedUp)
        return;
    m_startedUp = true;
    // First: a word about a damaged or refused counter store must not split the card's start-up
    // lines, and every drive from here on counts onto what was stored.
    m_health->load();
    m_controller->InitCard();
    // Before the default file is written there: nobody should take a private folder for the
    // bench's shared one.
    if (!sharedDocuments().fallbackNotice.isEmpty())
        appendLog(sharedDocuments().fallbackNotice);
    writeDefaultConfigIfMissing();
    m_controller->DetermineCurrentPositions();
    // The switches count as unchanged at the positions discovery has found.
    m_config->markPositionsSaved();
    for (int r = 0; r < RelayCount; ++r)
        emit positionRead(r);
    updateSignalsChanged();
    emit startedUp();
}

void SwitchUnit::writeDefaultConfigIfMissing()
{
    const QString path = ConfigPaths::defaultConfigFile(sharedDocumentsFolder());
    // Anything at the path counts as the file, a link too, dangling or not: no link is followed.
    if (ConfigPaths::isTaken(path))
        return;
    // A folder that cannot be made shows up as the write's own error, which names the file.
    QDir().mkpath(configFolder());
    try {
        m_config->CreateConfigFile(path);
    } catch (const ConfigFileError &error) {
        // Told, and the start goes on: discovery must still find the switches' positions.
        emit startUpFileError(error.message());
    }
}

void SwitchUnit::selectInput(int relayIndex, TLine line)
{
    if (relayIndex < 0 || relayIndex >= RelayCount)
        return;
    m_controller->doSelectInput(relayIndex, line);
}

void SwitchUnit::whenDriven(QObject *context, const std::function<void()> &fn)
{
    if (!m_controller->driving()) {
        fn();
        return;
    }
    connect(m_controller.get(), &SwitchController::drivesDone, context, fn, Qt::SingleShotConnection);
}

void SwitchUnit::readbackNow()
{
    m_controller->ReadbackTimerTimer();
}

void SwitchUnit::setLabelText(int relayIndex, LabelId label, const QString &text)
{
    if (relayIndex < 0 || relayIndex >= RelayCount || int(label) < 0 || int(label) >= LabelCount)
        return;
    QString &labelText = m_relays[size_t(relayIndex)].LabelText[size_t(label)];
    appendLog(
        QStringLiteral("Switch %1: label \"%2\" changed to \"%3\"").arg(relayIndex + 1).arg(labelText, text));
    labelText = text;
    emit labelChanged(relayIndex, int(label));
    setLabelsChanged(true);
}

void SwitchUnit::setLabelsChanged(bool changed)
{
    bLabelsChanged = changed;
    emit changedFlagsChanged();
}

void SwitchUnit::setOption(bool SwitchOptions::*option, bool value)
{
    if (m_options.*option == value)
        return;
    m_options.*option = value;
    appendLog(QStringLiteral("Option %1 %2")
                  .arg(optionName(option), value ? QStringLiteral("on") : QStringLiteral("off")));
    emit optionsChanged();
}

void SwitchUnit::setCurrentConfigFilePath(const QString &path)
{
    fCurrentConfigFilePath = path;
    emit currentFileChanged(path);
}

void SwitchUnit::saveConfig(const QString &path)
{
    setCurrentConfigFilePath(path);
    try {
        m_config->Save(path);
    } catch (const ConfigFileError &error) {
        appendLog(QStringLiteral("Configuration not saved: ") + error.message(), LogLevel::Error);
        updateSignalsChanged();
        throw;
    }
    appendLog(QStringLiteral("Configuration saved to ") + path);
    updateSignalsChanged();
}

void SwitchUnit::loadConfig(const QString &path, const Confirm &confirm, FileOrigin origin)
{
    // Before anything moves: a refused file does not become the current one, which the next
    // Save would write into.
    try {
        ConfigOperations::checkLoadable(path, origin == FileOrigin::Named);
    } catch (const ConfigFileError &error) {
        appendLog(QStringLiteral("Configuration not loaded: ") + error.message(), LogLevel::Error);
        throw;
    }
    setCurrentConfigFilePath(path);
    m_loadConfirm = confirm;
    const auto done = [this] {
        m_loadConfirm = nullptr;
        // A switch without a stored input takes its reported one; the flags follow the file.
        for (int r = 0; r < RelayCount; ++r)
            emit selectionChanged(r);
        updateSignalsChanged();
    };
    try {
        m_config->Load();
    } catch (const ConfigFileError &error) {
        appendLog(QStringLiteral("Configuration not loaded: ") + error.message(), LogLevel::Error);
        done();
        throw;
    }
    done();
}

void SwitchUnit::appendLog(const QString &line, LogLevel level)
{
    m_log->append(line, level);
}

void SwitchUnit::updateSignalsChanged()
{
    bSignalsChanged = m_config && m_config->positionsChanged();
    emit changedFlagsChanged();
}

QString SwitchUnit::refusalToOpen(const QString &file)
{
    if (m_remoteState != RemoteState::RwLock)
        return {};
    const QString why = QStringLiteral("a remote client has locked out local control (SYSTem:RWLock)");
    appendLog(QStringLiteral("Opening %1 refused: %2").arg(file, why), LogLevel::Warning);
    return why;
}

void SwitchUnit::setRemoteState(RemoteState state)
{
    if (state == m_remoteState)
        return;
    m_remoteState = state;
    switch (state) {
    case RemoteState::Local: appendLog(QStringLiteral("Local control")); break;
    case RemoteState::Remote:
        appendLog(QStringLiteral("Remote control; the window still takes clicks"));
        break;
    case RemoteState::RwLock: appendLog(QStringLiteral("Remote control with the window locked out")); break;
    }
    emit remoteStateChanged(state);
}

std::optional<std::array<bool, 4>> SwitchUnit::readContacts(int relayIndex)
{
    return m_controller->readContacts(relayIndex);
}

void SwitchUnit::confirmSelections(const QList<int> &relayIndexes, int timeoutMs, const Confirmed &done)
{
    if (m_controller->driving()) {
        whenDriven(this, [this, relayIndexes, timeoutMs, done] {
            confirmSelections(relayIndexes, timeoutMs, done);
        });
        return;
    }
    // Confirmed: the readback found the card and the one contact of the selected input. A tick
    // that finds no card leaves the flags of the tick before; the positions then still differ.
    const auto unconfirmed = [this, relayIndexes] {
        QList<int> left;
        for (const int r : relayIndexes) {
            const RelayState &s = relay(r);
            if (m_controller->communicationError() || !s.bReadbackCorrectly ||
                s.ActualPosition != s.SelPosition)
                left.append(r);
        }
        return left;
    };
    // Only the switches still waiting are read, and less often as the wait grows: a switch that
    // never confirms costs a few dozen card calls a second, not the whole card every 10 ms.
    const auto readWaiting = [this, unconfirmed] { m_controller->readSwitches(unconfirmed()); };
    readWaiting();
    if (unconfirmed().isEmpty() || timeoutMs <= 0) {
        done(unconfirmed());
        return;
    }
    auto *poll = new QTimer(this);
    poll->setSingleShot(true);
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    auto wait = std::make_shared<int>(ConfirmPollMs);
    poll->setInterval(ConfirmPollMs);
    connect(poll, &QTimer::timeout, this, [poll, started, wait, timeoutMs, unconfirmed, readWaiting, done] {
        readWaiting();
        const QList<int> left = unconfirmed();
        const qint64 remaining = timeoutMs - started->elapsed();
        if (!left.isEmpty() && remaining > 0) {
            *wait = std::min(*wait * 2, ConfirmPollMaxMs);
            poll->start(int(std::min<qint64>(*wait, remaining)));
            return;
        }
        poll->deleteLater();
        done(left);
    });
    poll->start();
}
