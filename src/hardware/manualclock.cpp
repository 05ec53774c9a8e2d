#include "hardware/manualclock.h"

ManualClock::ManualClock(qint64 startMs)
    : m_now(startMs)
{
}

qint64 ManualClock::nowMs() const
{
    return m_now;
}

void ManualClock::sleepMs(int ms)
{
    if (ms <= 0)
        return;
    m_now += ms;
}

void ManualClock::advance(qint64 ms)
{
    m_now += ms;
}
