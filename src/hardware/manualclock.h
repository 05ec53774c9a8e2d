#pragma once

#include "hardware/clock.h"

#include <QList>
#include <QPointer>

// A clock that moves only when told: sleeping advances it at once, without waiting. A timed call
// runs at once with the clock moved on, so that the selection's 150 ms of waits cost nothing and
// a drive completes within the call that started it; tests and the benchmarks use that. A test
// that looks into the waits holds the timed calls instead: each then runs when advance() moves
// the clock to its time, and the coil stays on for as long as the test wants to look.
class ManualClock final : public Clock {
public:
    explicit ManualClock(qint64 startMs = 0);

    qint64 nowMs() const override;
    void sleepMs(int ms) override;
    void after(int ms, QObject *context, std::function<void()> fn) override;

    // Moves the clock on and runs the held calls that are due, in the order of their times (of
    // their requests for one time), those they make that fall due within ms too.
    void advance(qint64 ms);
    // From now on, timed calls wait for advance(); releasing the hold runs those already due.
    void holdTimedCalls(bool hold);

private:
    struct Held {
        qint64 atMs = 0;
        QPointer<QObject> context;
        std::function<void()> fn;
    };

    qint64 m_now;
    bool m_hold = false;
    QList<Held> m_held; // in the order they fall due
};
