#pragma once

#include "relay/tline.h"

#include <QList>
#include <QString>

// Who asks the unit for something: the window, a SCPI connection, a VXI-11 link, a web login, or
// the program's own start (a command line's or a second start's file). Two origins are the same
// when their kind and number are; the name is how the log names it.
struct Origin {
    enum class Kind { Window, Scpi, Vxi11, Web, Start };
    Kind kind = Kind::Window;
    int number = 0; // the connection's, link's or login's; 0 for the window and the start
    QString name;   // "the window", "127.0.0.1:41234", "web client 127.0.0.1 (login 2)"

    static Origin window() { return {Kind::Window, 0, QStringLiteral("the window")}; }
    static Origin start() { return {Kind::Start, 0, QStringLiteral("the command line")}; }
    // Whether it is a remote client: it holds the unit in remote control while it drives.
    bool isRemote() const { return kind == Kind::Scpi || kind == Kind::Vxi11 || kind == Kind::Web; }
    bool operator==(const Origin &other) const { return kind == other.kind && number == other.number; }
};

// A request to move switches: the input each named switch is to stand at, driven in this order.
struct Move {
    struct Target {
        int relayIndex = 0;
        TLine input = ilNone;
    };
    QList<Target> targets;
};

// How a move ended, for its requester alone.
struct MoveResult {
    enum class Outcome {
        Confirmed,   // every target reads back at its input
        Unconfirmed, // driven, but these switches' feedback did not show their inputs in time
        Refused,     // nothing moved: reason says why
        Overtaken,   // another origin (by) changed a target before it was confirmed, or local
                     // control was taken and dropped what had not been driven
    };
    Outcome outcome = Outcome::Confirmed;
    QList<int> unconfirmed; // Unconfirmed: the switches, in the move's order
    QString reason;         // Refused: why; Overtaken: who, as the log names it
    QList<int> overtaken;   // Overtaken: the switches another origin changed (or not driven)
};
