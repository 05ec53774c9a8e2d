#pragma once

#include <QtGlobal>

// How much a log line matters. A person looking back reads the events (Error, Warning, Info);
// the card calls are the card's own trace, for a fault hunt: the window shows every line, and
// tqm540-server writes card calls only when asked.
enum class LogLevel : quint8 {
    Error,          // a change that failed, the card not answering, a feedback error
    Warning,        // something to look at: the simulated card, a health warning
    Info,           // an event: start, a client, a selection and its confirmation, a file
    FailedCardCall, // a card call that answered a nonzero status
    CardCall,       // a card call that answered 0, or the echo of a coil write
};

// Events are kept apart from the card calls (SwitchUnit::events()): a script polling at full speed
// makes card calls only.
constexpr bool isCardCall(LogLevel level)
{
    return level == LogLevel::FailedCardCall || level == LogLevel::CardCall;
}
