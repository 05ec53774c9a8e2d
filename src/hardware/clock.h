#pragma once

#include <QtGlobal>

#include <functional>

class QObject;

// Time source of the card control: the selection's waits and the simulated switches'
// travel go through it, so that tests run them on a clock they move by hand.
class Clock {
public:
    virtual ~Clock();
    Clock(const Clock &) = delete;
    Clock &operator=(const Clock &) = delete;

    // Milliseconds on a monotonic scale; only differences mean anything.
    virtual qint64 nowMs() const = 0;
    // Blocks the calling thread for ms milliseconds (the GUI thread, where the selection waits).
    virtual void sleepMs(int ms) = 0;
    // Calls fn ms milliseconds from now without blocking, unless context is destroyed first:
    // the coil pulse's waits, while the event loop goes on.
    virtual void after(int ms, QObject *context, std::function<void()> fn) = 0;

protected:
    Clock() = default;
};
