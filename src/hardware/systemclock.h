#pragma once

#include "hardware/clock.h"

#include <QElapsedTimer>

// The real time: a monotonic timer and a blocking sleep.
class SystemClock final : public Clock {
public:
    SystemClock();

    qint64 nowMs() const override;
    void sleepMs(int ms) override;
    void after(int ms, QObject *context, std::function<void()> fn) override;

private:
    QElapsedTimer m_elapsed;
};
