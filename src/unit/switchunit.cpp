#include "unit/switchunit.h"

#include "base/logstore.h"
#include "config/configfileerror.h"
#include "config/configpaths.h"
#include "hardware/card.h"
#include "hardware/clock.h"
#include "hardware/simulatedcard.h"
#include "hardware/switchcontroller.h"
#include "health/healthstore.h"
#include "health/switchhealth.h"
#include "unit/eventwriter.h"
#include "unit/simulation.h"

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
        noteDrive(relayIndex, line);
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
    // A load's selections are one move (loadConfigAsMove); a load by the window's Load is the
    // window's.
    ops.select = [this](int relayIndex, TLine line) {
        if (relayIndex < 0 || relayIndex >= RelayCount)
            return;
        if (m_loadRequest) {
            m_loadRequest->move.targets.append({relayIndex, line});
            selectFor(relayIndex, line, m_loadRequest->id, m_loadRequest->origin.name);
        } else {
            selectFor(relayIndex, line, 0, Origin::window().name);
        }
    };
    ops.confirm = [this](const QString &text) { return m_loadConfirm ? m_loadConfirm(text) : Answer::Yes; };
    ops.setDebugButtonVisible = [this](bool visible) {
        m_debugEnabled = visible;
        emit debugEnabledChanged(visible);
    };
    ops.setOption = [this](bool SwitchOptions::*option, bool checked) { setOption(option, checked); };
    ops.setCurrentPath = [this](const QString &path) { setCurrentConfigFilePath(path); };
    ops.sharedDocumentsFolder = [this] { return sharedDocumentsFolder(); };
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
    // The configuration folder is made by the write when missing; one that cannot be made shows
    // up as the write's own error, which names the file.
    if (ConfigPaths::isTaken(path))
        return;
    try {
        m_config->CreateConfigFile(path);
    } catch (const ConfigFileError &error) {
        // Told, and the start goes on: discovery must still find the switches' positions.
        emit startUpFileError(error.message());
    }
}

void SwitchUnit::selectInput(int relayIndex, TLine line)
{
    request({{{relayIndex, line}}}, Origin::window());
}

bool SwitchUnit::controllerDriving() const
{
    return m_controller->driving();
}

QString SwitchUnit::refusal(const Origin &origin) const
{
    switch (origin.kind) {
    case Origin::Kind::Window:
    case Origin::Kind::Start:
        if (m_remoteState == RemoteState::RwLock)
            return QStringLiteral("a remote client has locked out local control (SYSTem:RWLock)");
        return {};
    case Origin::Kind::Web:
        if (!m_remoteListening)
            return QStringLiteral(
                "Remote control is off: the page's changes go through it, as a script's do. "
                "Turn it on (the window's Remote control, or --listen) to change the unit here.");
        if (m_remoteState == RemoteState::RwLock && !(m_lockOwner && *m_lockOwner == origin))
            return QStringLiteral(
                "A remote client has locked out local control (SYSTem:RWLock): "
                "the page changes nothing until it gives it back or local control is taken.");
        return {};
    case Origin::Kind::Scpi:
    case Origin::Kind::Vxi11:
        // A lock-out keeps the window out, not the other clients.
        return {};
    }
    return {};
}

std::shared_ptr<SwitchUnit::Request> SwitchUnit::newRequest(const Origin &origin, QObject *context,
                                                            MoveDone done)
{
    auto request = std::make_shared<Request>();
    request->id = ++m_lastRequestId;
    request->origin = origin;
    request->wantsResult = bool(done);
    request->context = context;
    request->hadContext = context != nullptr;
    request->done = std::move(done);
    return request;
}

void SwitchUnit::request(const Move &move, const Origin &origin, QObject *context, MoveDone done)
{
    const std::shared_ptr<Request> request = newRequest(origin, context, std::move(done));
    for (const Move::Target &t : move.targets) {
        if (t.relayIndex >= 0 && t.relayIndex < RelayCount)
            request->move.targets.append(t);
    }
    if (const QString why = refusal(origin); !why.isEmpty()) {
        appendLog(QStringLiteral("%1: %2 refused: %3")
                      .arg(origin.name,
                           origin.kind == Origin::Kind::Window ? QStringLiteral("a click")
                                                               : QStringLiteral("a move"),
                           why),
                  LogLevel::Warning);
        if (request->done)
            request->done({MoveResult::Outcome::Refused, {}, why, {}});
        return;
    }
    if (origin.isRemote() && m_remoteState == RemoteState::Local)
        setRemoteState(RemoteState::Remote, origin);
    else if (origin.isRemote() && !m_remoteHolders.contains(origin))
        m_remoteHolders.append(origin);
    m_requests.append(request);
    driveNextRequest();
}

// Requests are driven one after another, each wholly before the next: a click while a script's
// close runs waits for it, and then overtakes it where it changes one of its switches.
void SwitchUnit::driveNextRequest()
{
    for (const std::shared_ptr<Request> &r : std::as_const(m_requests)) {
        if (r->driving)
            return;
    }
    for (const std::shared_ptr<Request> &r : std::as_const(m_requests)) {
        if (!r->confirming) {
            r->driving = true;
            driveTarget(r);
            return;
        }
    }
}

// A request's drives have run: it is confirmed when its requester wants a result, else done; the
// next request's drives begin.
void SwitchUnit::driven(const std::shared_ptr<Request> &request)
{
    request->driving = false;
    if (request->wantsResult)
        confirm(request);
    else
        m_requests.removeOne(request);
    // Not within the drive's own call: on a clock moved by hand every drive completes at once.
    QTimer::singleShot(0, this, &SwitchUnit::driveNextRequest);
}

void SwitchUnit::driveTarget(const std::shared_ptr<Request> &request)
{
    if (request->next >= request->move.targets.size()) {
        driven(request);
        return;
    }
    const Move::Target target = request->move.targets[request->next++];
    selectFor(target.relayIndex, target.input, request->id, request->origin.name);
    // One switch at a time, the next once the one before has been driven (its pulse and the wait
    // after it, while the event loop goes on): what local control drops has not touched the card.
    whenDriven(this, [this, request] {
        if (!m_requests.contains(request))
            return;
        if (request->next < request->move.targets.size())
            QTimer::singleShot(0, this, [this, request] {
                if (m_requests.contains(request))
                    driveTarget(request);
            });
        else
            driveTarget(request);
    });
}

void SwitchUnit::selectFor(int relayIndex, TLine line, quint64 requestId, const QString &by)
{
    m_drives.append({relayIndex, requestId, by});
    m_controller->doSelectInput(relayIndex, line);
}

// The card control begins a drive (in the order it was asked for): a request waiting for its
// confirmation that drove this switch to another input has been overtaken by whoever asked now.
void SwitchUnit::noteDrive(int relayIndex, TLine line)
{
    Drive drive{relayIndex, 0, Origin::window().name};
    for (qsizetype i = 0; i < m_drives.size(); ++i) {
        if (m_drives[i].relayIndex == relayIndex) {
            drive = m_drives.takeAt(i);
            break;
        }
    }
    for (const std::shared_ptr<Request> &r : std::as_const(m_requests)) {
        if (r->id == drive.requestId || !r->wantsResult)
            continue;
        for (qsizetype k = 0; k < r->next && k < r->move.targets.size(); ++k) {
            const Move::Target &t = r->move.targets[k];
            if (t.relayIndex == relayIndex && t.input != line && !r->overtaken.contains(relayIndex)) {
                r->overtaken.append(relayIndex);
                r->overtakenBy = drive.by;
            }
        }
    }
}

void SwitchUnit::confirm(const std::shared_ptr<Request> &request)
{
    request->confirming = true;
    request->confirmStartedMs = m_clock.nowMs();
    request->confirmWaitMs = ConfirmPollMs;
    // The check holds itself only weakly: the clock's pending call keeps it while it waits, and
    // it goes with its last call.
    const auto check = std::make_shared<std::function<void()>>();
    *check = [this, request, weak = std::weak_ptr<std::function<void()>>(check)] {
        if (!m_requests.contains(request))
            return;
        QList<int> waiting;
        for (const Move::Target &t : std::as_const(request->move.targets)) {
            const RelayState &s = relay(t.relayIndex);
            if (!isInput(t.input))
                continue; // no coil: nothing to read back
            if (m_controller->communicationError() || !s.bReadbackCorrectly || s.ActualPosition != t.input ||
                s.SelPosition != t.input) {
                if (!waiting.contains(t.relayIndex))
                    waiting.append(t.relayIndex);
            }
        }
        if (!request->overtaken.isEmpty()) {
            finish(request, {MoveResult::Outcome::Overtaken, {}, request->overtakenBy, request->overtaken});
            return;
        }
        if (!waiting.isEmpty()) {
            // Only the switches still waiting are read, and less often as the wait grows.
            m_controller->readSwitches(waiting);
            waiting.removeIf([this, request](int r) {
                const RelayState &s = relay(r);
                for (const Move::Target &t : std::as_const(request->move.targets)) {
                    if (t.relayIndex == r)
                        return !m_controller->communicationError() && s.bReadbackCorrectly &&
                               s.ActualPosition == t.input && s.SelPosition == t.input;
                }
                return false;
            });
        }
        if (!request->overtaken.isEmpty()) {
            finish(request, {MoveResult::Outcome::Overtaken, {}, request->overtakenBy, request->overtaken});
            return;
        }
        const qint64 remaining = ConfirmTimeoutMs - (m_clock.nowMs() - request->confirmStartedMs);
        if (waiting.isEmpty()) {
            finish(request, {});
            return;
        }
        if (remaining <= 0) {
            finish(request, {MoveResult::Outcome::Unconfirmed, waiting, {}, {}});
            return;
        }
        const int wait = int(std::min<qint64>(request->confirmWaitMs, remaining));
        request->confirmWaitMs = std::min(request->confirmWaitMs * 2, ConfirmPollMaxMs);
        m_clock.after(wait, this, [again = weak.lock()] { (*again)(); });
    };
    (*check)();
}

void SwitchUnit::finish(const std::shared_ptr<Request> &request, const MoveResult &result)
{
    if (!m_requests.removeOne(request))
        return;
    if (result.outcome == MoveResult::Outcome::Overtaken) {
        QStringList switches;
        for (const int r : result.overtaken)
            switches += QString::number(r + 1);
        appendLog(QStringLiteral("%1: its move of switch %2 was overtaken by %3 before it was confirmed")
                      .arg(request->origin.name, switches.join(QStringLiteral(", ")), result.reason),
                  LogLevel::Warning);
    }
    const MoveDone done = std::move(request->done);
    const bool contextGone = request->hadContext && request->context.isNull();
    if (done && !contextGone)
        done(result);
    QTimer::singleShot(0, this, &SwitchUnit::driveNextRequest);
}

// Local control taken, or an origin gone: what has not been driven is not driven. A request whose
// drive runs keeps that drive (its coil pulse ends on its timer) and stops there.
void SwitchUnit::dropUndriven(const QString &why, bool remoteOnly, const std::optional<Origin> &only)
{
    const QList<std::shared_ptr<Request>> requests = m_requests;
    for (const std::shared_ptr<Request> &r : requests) {
        if (r->confirming || (remoteOnly && !r->origin.isRemote()) || (only && !(r->origin == *only)))
            continue;
        QList<int> undriven;
        for (qsizetype k = r->next; k < r->move.targets.size(); ++k)
            undriven.append(r->move.targets[k].relayIndex);
        r->move.targets.resize(r->next);
        if (r->driving && r->next > 0) {
            // Its last drive still runs: the result comes once it has (driveTarget), as overtaken.
            if (!undriven.isEmpty() && r->wantsResult) {
                r->overtaken += undriven;
                r->overtakenBy = why;
            }
            continue;
        }
        if (r->wantsResult)
            finish(r, {MoveResult::Outcome::Overtaken, {}, why, undriven});
        else
            m_requests.removeOne(r);
    }
}

void SwitchUnit::originEnded(const Origin &origin)
{
    dropUndriven(origin.name + QStringLiteral(" has gone"), false, origin);
    m_remoteHolders.removeAll(origin);
    if (m_lockOwner && *m_lockOwner == origin) {
        m_lockOwner.reset();
        if (m_remoteState == RemoteState::RwLock)
            setRemoteState(RemoteState::Remote, origin);
    }
}

void SwitchUnit::loadConfigAsMove(const QString &path, const Origin &by, QObject *context, MoveDone done)
{
    const std::shared_ptr<Request> request = newRequest(by, context, std::move(done));
    request->driving = true;
    m_requests.append(request);
    m_loadRequest = request;
    try {
        loadConfig(path, {}, FileOrigin::Named);
    } catch (const ConfigFileError &) {
        m_loadRequest.reset();
        m_requests.removeOne(request);
        throw;
    }
    m_loadRequest.reset();
    request->next = request->move.targets.size();
    // The switches it selects stand selected once their drives have run.
    whenDriven(this, [this, request] {
        if (m_requests.contains(request))
            driven(request);
    });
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
    // A file that could not be written does not become the current one, as a load that was
    // refused does not: the next Save would otherwise go there again.
    const QString before = fCurrentConfigFilePath;
    setCurrentConfigFilePath(path);
    try {
        m_config->Save(path);
    } catch (const ConfigFileError &error) {
        setCurrentConfigFilePath(before);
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
    const QString why = refusal(Origin::start());
    if (!why.isEmpty())
        appendLog(QStringLiteral("Opening %1 refused: %2").arg(file, why), LogLevel::Warning);
    return why;
}

void SwitchUnit::setRemoteState(RemoteState state, const Origin &by)
{
    if (state == RemoteState::Local)
        m_remoteHolders.clear();
    else if (by.isRemote() && !m_remoteHolders.contains(by))
        m_remoteHolders.append(by);
    if (state == RemoteState::RwLock)
        m_lockOwner = by;
    else
        m_lockOwner.reset();
    if (state == RemoteState::Local)
        dropUndriven(QStringLiteral("local control"), true);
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
