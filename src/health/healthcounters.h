#pragma once

#include "relay/tline.h"

#include <QtGlobal>

#include <array>

// The wear and fault counts of one input of a switch.
struct InputCounters {
    quint64 operations = 0;     // drives that moved the switch here from another position
    quint64 reDrives = 0;       // drives of the input already selected: the coil pulses, nothing moves
    quint64 confirmed = 0;      // operations that a later readback confirmed
    quint64 feedbackErrors = 0; // readbacks that disagreed with this input while it was selected
    friend bool operator==(const InputCounters &, const InputCounters &) = default;
};

// One switch: its four inputs in TLine order (ilRight first), what is counted per switch, and its
// rated life. A switch wears by moving, so only operations count towards the rated life.
struct SwitchCounters {
    static constexpr quint64 DefaultRatedLife = 2'000'000;

    std::array<InputCounters, 4> inputs{};
    quint64 communicationErrors = 0; // drives and readbacks that could not reach the card
    quint64 ratedLife = DefaultRatedLife;
    bool lifeWarned = false; // the 90 % warning has been logged (kept across runs)

    InputCounters &input(TLine line) { return inputs[size_t(line - ilRight)]; }
    const InputCounters &input(TLine line) const { return inputs[size_t(line - ilRight)]; }
    quint64 operations() const
    {
        quint64 sum = 0;
        for (const InputCounters &i : inputs)
            sum += i.operations;
        return sum;
    }
    // The share of the rated life used, 0.0 to 1.0 and beyond.
    double lifeUsed() const { return ratedLife ? double(operations()) / double(ratedLife) : 0.0; }
    friend bool operator==(const SwitchCounters &, const SwitchCounters &) = default;
};

using HealthCounters = std::array<SwitchCounters, RelayCount>;
