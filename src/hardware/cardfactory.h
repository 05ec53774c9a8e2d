#pragma once

#include "hardware/card.h"

#include <QString>

#include <memory>

class Clock;

// What the user asked for at start: the command line, else the environment.
struct CardRequest {
    // --simulate; TQM540_CARD=simulator asks for it too.
    bool simulate = false;
    // --card-library PATH; empty means $TQM540_CARD_LIBRARY, else libOstrel.so from the search path.
    QString libraryPath;
};

// The card the program runs on.
struct CardChoice {
    std::unique_ptr<Card> card;
    // The simulated card: the caption and the status bar say so for as long as it runs.
    bool simulated = false;
    // The log's first line: why the simulated card runs, or why no card can be reached and how to
    // start on the simulated one instead. Empty when the card library was loaded.
    QString note;
    // Which card, for a start line: "the simulated card", "the card library /usr/lib/libOstrel.so",
    // "no card".
    QString description;
};

// The simulated card only when asked for (request.simulate or TQM540_CARD=simulator), its
// switches where TQM540_SIM_POSITIONS puts them, those TQM540_SIM_STUCK names stuck. Otherwise the card
// library; when it cannot be loaded (missing, not a library, a function missing), an AbsentCard: the program
// runs as with no card attached and never passes a simulation off as the unit.
CardChoice createCard(Clock &clock, const CardRequest &request = {});
