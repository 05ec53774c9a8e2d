#pragma once

#include "app/tvarnelform.h"
#include "hardware/cardfactory.h"
#include "hardware/systemclock.h"

#include <memory>

// A window with a unit of its own on the card the program would choose (the test environment asks
// for the simulated one), on the system clock.
inline std::unique_ptr<TVarnelForm> windowOnChosenCard()
{
    static SystemClock clock; // outlives every window of the run
    CardChoice choice = createCard(clock);
    return std::make_unique<TVarnelForm>(std::move(choice.card), clock, choice.note);
}
