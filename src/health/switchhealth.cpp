#include "health/switchhealth.h"

#include "hardware/clock.h"
#include "health/healthstore.h"

#include <algorithm>

namespace {

HealthTimeline::State stateOf(ReadbackResult result)
{
    switch (result) {
    case ReadbackResult::Confirmed: return HealthTimeline::State::Confirmed;
    case ReadbackResult::WrongInput: return HealthTimeline::State::WrongInput;
    case ReadbackResult::NoContact: return HealthTimeline::State::NoContact;
    case ReadbackResult::TwoContacts: return HealthTimeline::State::TwoContacts;
    case ReadbackResult::CommunicationError: break;
    }
    return HealthTimeline::State::CommunicationError;
}

bool validRelay(int relayIndex)
{
    return relayIndex >= 0 && relayIndex < RelayCount;
}

} // namespace

SwitchHealth::SwitchHealth(Clock &clock, const QString &storePath, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_storePath(storePath)
    , m_timeline(clock.nowMs())
{
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(SaveDelayMs);
    connect(&m_saveTimer, &QTimer::timeout, this, &SwitchHealth::flush);
}

// Writes counts still waiting for the save timer, which will not fire any more.
SwitchHealth::~SwitchHealth()
{
    flush();
}

void SwitchHealth::load()
{
    if (m_storePath.isEmpty())
        return;
    HealthStore::removeLeftovers(m_storePath);
    HealthCounters read{};
    QString reason;
    QString message;
    StoreState state = StoreState::Ok;
    // The store cannot be used: the counters start from zero in memory and the file is not touched.
    const auto countInMemory = [&](StoreState why, const QString &trouble, const QString &file) {
        state = why;
        m_storeWritable = false;
        message = trouble + QStringLiteral("; counting from zero in memory, ") + file;
    };
    const QString leftAsItIs = QStringLiteral("the file is left as it is");
    switch (HealthStore::load(m_storePath, read, &reason)) {
    case HealthStore::LoadResult::Loaded: m_counters = read; break;
    case HealthStore::LoadResult::Missing: break; // a first run: nothing worth a word
    case HealthStore::LoadResult::Damaged: {
        QString error;
        const QString aside = HealthStore::keepAside(m_storePath, error);
        // An empty name means the rename failed and the damaged file still stands at the path,
        // where a save would replace it.
        if (aside.isEmpty()) {
            countInMemory(
                StoreState::Unreadable,
                QStringLiteral("The stored counters at %1 are damaged (%2) and cannot be moved aside (%3)")
                    .arg(m_storePath, reason, error),
                leftAsItIs);
        } else {
            // The path is free again, so saving is not disabled and the next save creates a new
            // store.
            state = StoreState::KeptAside;
            message =
                QStringLiteral("The stored counters at %1 were damaged (%2); kept as %3, counting from zero")
                    .arg(m_storePath, reason, aside);
        }
        break;
    }
    case HealthStore::LoadResult::Unreadable:
        countInMemory(
            StoreState::Unreadable,
            QStringLiteral("The stored counters at %1 cannot be read (%2)").arg(m_storePath, reason),
            leftAsItIs);
        break;
    case HealthStore::LoadResult::Refused:
        countInMemory(
            StoreState::Refused,
            QStringLiteral("The counter store %1 is not a regular file (%2)").arg(m_storePath, reason),
            QStringLiteral("nothing is written there"));
        break;
    }
    // Kept so that flush() can return to this state once a write failure is over: a store kept
    // aside is still reported then.
    m_loadState = state;
    m_loadMessage = message;
    if (!message.isEmpty()) {
        emit logLine(QStringLiteral("Switch health: ") + message.front().toLower() + message.mid(1),
                     LogLevel::Warning);
        setStoreState(state, message);
    }
    for (int r = 0; r < RelayCount; ++r) {
        // Set without checkLife(), so loading does not log the warning. If the share is reached
        // but lifeWarned is false, the next counted change logs it.
        m_warning[size_t(r)] = m_counters[size_t(r)].lifeUsed() >= WarningShare;
        emit countersChanged(r);
        if (m_warning[size_t(r)])
            emit lifeWarningChanged(r);
    }
}

void SwitchHealth::flush()
{
    m_saveTimer.stop();
    if (!m_dirty || m_storePath.isEmpty() || !m_storeWritable)
        return;
    QString error;
    if (HealthStore::save(m_storePath, m_counters, error)) {
        m_dirty = false;
        m_saveFailed = false;
        setStoreState(m_loadState, m_loadMessage);
        return;
    }
    // Kept dirty: the next change tries again.
    const QString message = QStringLiteral("Cannot write %1: %2").arg(m_storePath, error);
    // Logged once per run of failures; a successful save clears m_saveFailed, so a later failure
    // is logged again.
    if (!m_saveFailed)
        emit logLine(QStringLiteral("Switch health: cannot write %1: %2").arg(m_storePath, error),
                     LogLevel::Error);
    m_saveFailed = true;
    setStoreState(StoreState::WriteFailed, message);
}

void SwitchHealth::setStoreState(StoreState state, const QString &message)
{
    if (state == m_storeState && message == m_storeMessage)
        return;
    m_storeState = state;
    m_storeMessage = message;
    emit storeStateChanged();
}

QString SwitchHealth::storeStateText(StoreState state)
{
    switch (state) {
    case StoreState::Ok: break;
    case StoreState::KeptAside: return QStringLiteral("Health counters were damaged: kept aside");
    case StoreState::Unreadable: return QStringLiteral("Health counters unreadable: not saved");
    case StoreState::Refused: return QStringLiteral("Health counter store refused: not saved");
    case StoreState::WriteFailed: return QStringLiteral("Health counters cannot be saved");
    }
    return {};
}

void SwitchHealth::changed(int relayIndex)
{
    m_dirty = true;
    // A running timer is not restarted, so steady switching cannot put the save off: changes made
    // while it runs share one write.
    if (!m_saveTimer.isActive())
        m_saveTimer.start();
    checkLife(relayIndex);
    emit countersChanged(relayIndex);
}

void SwitchHealth::mark(int relayIndex, TLine input, HealthTimeline::State state)
{
    // The sum counts bands ever started. At the cap a new band pushes out an old one, and
    // bandCount() alone would not show the change.
    const qsizetype before = m_timeline.bandCount(relayIndex) + m_timeline.droppedCount(relayIndex);
    m_timeline.append(relayIndex, m_clock.nowMs(), input, state);
    if (m_timeline.bandCount(relayIndex) + m_timeline.droppedCount(relayIndex) != before)
        emit timelineChanged(relayIndex);
}

void SwitchHealth::checkLife(int relayIndex)
{
    SwitchCounters &s = m_counters[size_t(relayIndex)];
    const bool warning = s.lifeUsed() >= WarningShare;
    // lifeWarned is stored with the counters and keeps the log to one line, while m_warning
    // follows the current share and drives the signal. At a rating of 2,000,000, 1,800,000
    // operations are 90 %.
    if (warning && !s.lifeWarned) {
        s.lifeWarned = true;
        emit logLine(
            QStringLiteral("Switch health: switch %1 has used 90 % of its rated life (%2 of %3 operations)")
                .arg(relayIndex + 1)
                .arg(s.operations())
                .arg(s.ratedLife),
            LogLevel::Warning);
    }
    if (warning != m_warning[size_t(relayIndex)]) {
        m_warning[size_t(relayIndex)] = warning;
        emit lifeWarningChanged(relayIndex);
    }
}

bool SwitchHealth::lifeWarning(int relayIndex) const
{
    return validRelay(relayIndex) && m_warning[size_t(relayIndex)];
}

// Counts a drive from where the switch last stood. Say it stands at input A and a drive to B
// fails: standing becomes A. The caller's retry then comes as B to B, but from is put back to A,
// so it counts as an operation and not as a re-drive.
void SwitchHealth::driven(int relayIndex, TLine from, TLine to, bool cardAnswered)
{
    if (!validRelay(relayIndex))
        return;
    Track &t = m_tracks[size_t(relayIndex)];
    SwitchCounters &s = m_counters[size_t(relayIndex)];
    // The caller's from is the selection before this drive, which a failed drive never reached.
    if (t.driveFailed)
        from = t.standing;
    t.selected = to;
    t.awaitingConfirmation = false;
    // After a new drive the next readback counts even if it equals the one before the drive.
    t.haveLast = false;
    if (!isInput(to)) {
        mark(relayIndex, to, HealthTimeline::State::Driven);
        return;
    }
    if (!cardAnswered) {
        if (!t.driveFailed) {
            t.driveFailed = true;
            t.standing = from;
        }
        ++s.communicationErrors;
        // Stands in for a readback result, so a readback that fails the same way right after is
        // not counted as a second error.
        t.haveLast = true;
        t.last = ReadbackResult::CommunicationError;
        mark(relayIndex, to, HealthTimeline::State::CommunicationError);
    } else {
        t.driveFailed = false;
        if (from == to) {
            ++s.input(to).reDrives;
        } else {
            ++s.input(to).operations;
            t.awaitingConfirmation = true;
        }
        mark(relayIndex, to, HealthTimeline::State::Driven);
    }
    changed(relayIndex);
}

void SwitchHealth::readback(int relayIndex, ReadbackResult result)
{
    if (!validRelay(relayIndex))
        return;
    Track &t = m_tracks[size_t(relayIndex)];
    SwitchCounters &s = m_counters[size_t(relayIndex)];
    const bool repeated = t.haveLast && t.last == result;
    t.haveLast = true;
    t.last = result;
    mark(relayIndex, t.selected, stateOf(result));

    bool counted = false;
    if (result == ReadbackResult::Confirmed) {
        // A drive with a failed card call (its release, say) that the feedback finds at its input
        // did move the switch: an operation, confirmed now.
        if (t.driveFailed && isInput(t.selected) && t.standing != t.selected) {
            ++s.input(t.selected).operations;
            ++s.input(t.selected).confirmed;
            counted = true;
        }
        t.driveFailed = false; // found at the selected input, however it got there
        if (t.awaitingConfirmation && isInput(t.selected)) {
            ++s.input(t.selected).confirmed;
            counted = true;
        }
        t.awaitingConfirmation = false;
    } else if (result == ReadbackResult::CommunicationError) {
        if (!repeated) {
            ++s.communicationErrors;
            counted = true;
        }
    } else if (!repeated && isInput(t.selected)) {
        ++s.input(t.selected).feedbackErrors;
        counted = true;
    }
    if (counted)
        changed(relayIndex);
}

void SwitchHealth::resetSwitch(int relayIndex)
{
    if (!validRelay(relayIndex))
        return;
    SwitchCounters &s = m_counters[size_t(relayIndex)];
    const quint64 operations = s.operations();
    const quint64 rated = s.ratedLife;
    // Clears lifeWarned too, so the warning can be logged again; the total for the message has to
    // be read before this.
    s = SwitchCounters{};
    s.ratedLife = rated;
    emit logLine(QStringLiteral("Switch health: the counters of switch %1 were reset (%2 operations before)")
                     .arg(relayIndex + 1)
                     .arg(operations),
                 LogLevel::Info);
    changed(relayIndex);
}

void SwitchHealth::setRatedLife(int relayIndex, quint64 operations)
{
    if (!validRelay(relayIndex))
        return;
    SwitchCounters &s = m_counters[size_t(relayIndex)];
    // A rating of 0 would make lifeUsed() return 0.0, and the warning would never come.
    operations = std::max<quint64>(operations, 1);
    if (s.ratedLife == operations)
        return;
    s.ratedLife = operations;
    // A new rating below the used share warns afresh; one above it re-arms the warning.
    if (s.lifeUsed() < WarningShare)
        s.lifeWarned = false;
    // With 950,000 operations, lowering the rating from 2,000,000 to 1,000,000 raises the share
    // from 0.475 to 0.95, and checkLife() warns within this call.
    changed(relayIndex);
}
