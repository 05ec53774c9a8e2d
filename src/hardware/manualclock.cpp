#include "hardware/manualclock.h"

#include <QObject>

#include <algorithm>
#include <utility>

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
    // A blocked thread runs no timed call: held ones wait for advance().
    if (ms <= 0)
        return;
    m_now += ms;
}

void ManualClock::advance(qint64 ms)
{
    const qint64 until = m_now + std::max<qint64>(ms, 0);
    while (!m_held.isEmpty() && m_held.first().atMs <= until) {
        Held due = m_held.takeFirst();
        m_now = std::max(m_now, due.atMs);
        if (due.context)
            due.fn();
    }
    m_now = std::max(m_now, until);
}

void ManualClock::holdTimedCalls(bool hold)
{
    m_hold = hold;
    if (!hold)
        advance(0);
}

void ManualClock::after(int ms, QObject *context, std::function<void()> fn)
{
    if (!m_hold) {
        // At once, the time moved on: a drive completes within the call that started it.
        sleepMs(ms);
        fn();
        return;
    }
    const qint64 at = m_now + std::max(ms, 0);
    const auto later = std::upper_bound(m_held.cbegin(), m_held.cend(), at,
                                        [](qint64 t, const Held &h) { return t < h.atMs; });
    m_held.insert(later, Held{at, context, std::move(fn)});
}
