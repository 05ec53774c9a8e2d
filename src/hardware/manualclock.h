#pragma once

#include "hardware/clock.h"

// A clock that moves only when told: sleeping advances it at once, without waiting.
// Tests and the benchmark use it so that the selection's 150 ms of waits cost nothing.
class ManualClock final : public Clock {
public:
    explicit ManualClock(qint64 startMs = 0);

    qint64 nowMs() const override;
    void sleepMs(int ms) override;

    void advance(qint64 ms);

private:
    qint64 m_now;
};
