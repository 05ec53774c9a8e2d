#include "hardware/systemclock.h"

#include <QThread>
#include <QTimer>

#include <algorithm>

SystemClock::SystemClock()
{
    m_elapsed.start();
}

qint64 SystemClock::nowMs() const
{
    return m_elapsed.elapsed();
}

void SystemClock::sleepMs(int ms)
{
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

void SystemClock::after(int ms, QObject *context, std::function<void()> fn)
{
    // Precise: a coarse timer may fire 5 % early, which would cut the pulse short.
    QTimer::singleShot(std::max(ms, 0), Qt::PreciseTimer, context, std::move(fn));
}
