#pragma once

#include <QtGlobal>

// Time source of the card control: the selection's blocking waits and the simulated switches'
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

protected:
    Clock() = default;
};
