#pragma once

#include "base/loglevel.h"
#include "hardware/readbackresult.h"
#include "health/healthcounters.h"
#include "health/healthtimeline.h"
#include "relay/tline.h"

#include <QObject>
#include <QString>
#include <QTimer>

class Clock;

// The wear and fault record of the five switches: counters per switch and input that survive
// restarts, the rated life with its 90 % warning, and the timeline of the current run.
//
// It is fed by plain calls, in the order the card control makes them: driven() after every
// drive and readback() for each switch after every readback tick.
//
// The counting rules, per switch:
//   - a drive to an input other than the one selected is an operation of that input (confirmed
//     or not); a drive to the input already selected is a re-drive: the coil pulses, nothing
//     moves, no wear;
//   - the first readback that confirms an operation counts it as confirmed, once;
//   - a readback that disagrees (wrong input, no contact, two contacts) is a feedback error of
//     the selected input when it differs from the switch's previous readback; a stuck switch that
//     reads wrong on every tick is one error until a drive or a good readback comes between;
//   - a drive whose card calls failed, and a readback that could not reach the card, are a
//     communication error of the switch, counted the same way: once per stretch. Such a drive is
//     an operation only once the feedback finds the switch at its input (a call after the coil's
//     came on may have failed: its release); until then the next drive is judged from where the
//     switch stood before it (a retry of the failed selection moves the switch: an operation);
//   - selecting a position that is not an input (none, the common output, error) drives no coil
//     and counts nothing; the timeline shows it.
//
// Storage: the counters are written to storePath at most every SaveDelayMs while they change,
// and by flush() (at exit). An empty storePath keeps them in memory only.
class SwitchHealth final : public QObject {
    Q_OBJECT

public:
    static constexpr int SaveDelayMs = 5000;
    static constexpr double WarningShare = 0.9;

    // The clock must outlive this object.
    SwitchHealth(Clock &clock, const QString &storePath, QObject *parent = nullptr);
    ~SwitchHealth() override; // flushes
    SwitchHealth(const SwitchHealth &) = delete;
    SwitchHealth &operator=(const SwitchHealth &) = delete;

    // What became of the store this run, for the status bar and the Health window.
    enum class StoreState {
        Ok,          // read, or none yet: written as the counters change
        KeptAside,   // it was damaged: moved aside, counting from zero into a new store
        Unreadable,  // it cannot be read: counting from zero in memory, the file left alone
        Refused,     // not a regular file, or a link to nothing or out of its folder: as above
        WriteFailed, // the last write failed; the next change tries again
    };
    Q_ENUM(StoreState)

    // Reads the store. A missing one starts from zero silently. A damaged one is moved aside
    // (HealthStore::keepAside) and counting starts from zero; one that cannot be read or is
    // refused is left as it is and the counters stay in memory. Each of these says so in a log
    // line and in storeState(). Call once, after connecting logLine.
    void load();
    // Writes the store now if anything changed since the last write.
    void flush();

    void driven(int relayIndex, TLine from, TLine to, bool cardAnswered);
    void readback(int relayIndex, ReadbackResult result);

    const HealthCounters &counters() const { return m_counters; }
    const SwitchCounters &switchCounters(int relayIndex) const { return m_counters[size_t(relayIndex)]; }
    const HealthTimeline &timeline() const { return m_timeline; }
    Clock &clock() const { return m_clock; }
    QString storePath() const { return m_storePath; }
    // Before load(): another store (tests), or none at all.
    void setStorePath(const QString &path) { m_storePath = path; }
    bool lifeWarning(int relayIndex) const;
    StoreState storeState() const { return m_storeState; }
    // The store's state as a sentence naming the file and the reason; empty when Ok.
    QString storeMessage() const { return m_storeMessage; }
    // A few words for the status bar; empty when Ok.
    static QString storeStateText(StoreState state);

    // Zeroes a switch's counters (its rated life stays) and logs it. The timeline is history
    // and stays as it is.
    void resetSwitch(int relayIndex);
    // The rated number of operations, at least 1.
    void setRatedLife(int relayIndex, quint64 operations);

signals:
    void countersChanged(int relayIndex);
    void timelineChanged(int relayIndex);
    // A switch crossed 90 % of its rated life, or went back below it (reset, a larger rating).
    void lifeWarningChanged(int relayIndex);
    void logLine(const QString &line, LogLevel level);
    void storeStateChanged();

private:
    struct Track {
        TLine selected = ilNone;
        bool awaitingConfirmation = false;
        bool haveLast = false; // last holds a readback (or a failed drive) since the last drive
        ReadbackResult last = ReadbackResult::Confirmed;
        // A drive failed since the switch was last driven or confirmed: it still stands at
        // standing, whatever was selected since.
        bool driveFailed = false;
        TLine standing = ilNone;
    };

    void changed(int relayIndex);
    void checkLife(int relayIndex);
    void mark(int relayIndex, TLine input, HealthTimeline::State state);
    void setStoreState(StoreState state, const QString &message);

    Clock &m_clock;
    QString m_storePath;
    HealthCounters m_counters{};
    std::array<Track, RelayCount> m_tracks{};
    std::array<bool, RelayCount> m_warning{};
    HealthTimeline m_timeline;
    QTimer m_saveTimer;
    bool m_dirty = false;
    bool m_saveFailed = false;   // one log line per run of failing writes
    bool m_storeWritable = true; // false: the store found at load is kept as it is
    StoreState m_storeState = StoreState::Ok;
    QString m_storeMessage;
    StoreState m_loadState = StoreState::Ok; // what a write that works again goes back to
    QString m_loadMessage;
};
