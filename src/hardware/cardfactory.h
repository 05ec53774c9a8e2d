#pragma once

#include "hardware/card.h"

#include <QString>

#include <memory>

class Clock;

// The card the program runs on, and why it is the simulated one.
struct CardChoice {
    std::unique_ptr<Card> card;
    // Empty when the card library is in use. Otherwise the reason the simulated card stands in:
    // the window's caption then says " (simulated card)" and the log's first line is this text.
    QString simulatedReason;
};

// TQM540_CARD=simulator forces the simulated card. Otherwise the card library is loaded
// (LibraryCard::libraryName()); when that fails, the simulated card stands in, with the loader's
// error as the reason. The simulated switches start where TQM540_SIM_POSITIONS puts them.
CardChoice createCard(Clock &clock);
