#pragma once

#include <QtGlobal>

// What one readback tick found for one switch, as the card control reports it to its listeners.
enum class ReadbackResult : quint8 {
    Confirmed,          // the feedback agrees with the selected input
    WrongInput,         // exactly one contact closed, not the selected input's
    NoContact,          // no contact closed
    TwoContacts,        // more than one contact closed
    CommunicationError, // the card was not found, or a read of this switch failed
};
