#pragma once

#include <QList>
#include <QObject>
#include <QStringList>

#include <optional>

class LogStore;
class SimulatedCard;

// The faults a user may set on the simulated card, so that a script's error handling meets them
// before it meets the bench.
enum class SwitchFault {
    Stuck,       // the switch stays where it stands
    NoContact,   // its feedback shows no input
    TwoContacts, // its feedback shows two inputs (the one it stands at and the next)
    WrongInput,  // it moves to the input after the one asked for (4 -> 1)
};
enum class CardFault {
    Unplugged,      // every call answers 1617 "Device removed"
    ReadFails,      // every DIO_Read1 answers Simulation::FailStatus
    ConfigureFails, // every DIO_Configure and DIO_ConfigureMasked answers Simulation::FailStatus
};

// The user's handle on the simulated card (remote control and --faults): sets and clears its
// faults and its travel time, logs every change as one line and tells it by changed(). What is
// set is read back from the card itself, so faults set by the environment show too.
//
// A switch holds at most one fault of motion (Stuck, WrongInput) and one of feedback (NoContact,
// TwoContacts): a new one replaces the other of its kind. The card holds at most one CardFault.
class Simulation final : public QObject {
    Q_OBJECT

public:
    // What a failing call answers: 31, the platform's "a device attached to the system is not
    // functioning". The status bar and the log show it as a code, as they would the card's.
    static constexpr quint32 FailStatus = 31;
    static constexpr int MaxSwitchingTimeMs = 60'000;

    // The card and the log must outlive it.
    Simulation(SimulatedCard &card, LogStore &log, QObject *parent = nullptr);
    Simulation(const Simulation &) = delete;
    Simulation &operator=(const Simulation &) = delete;

    void setSwitchFault(SwitchFault fault, const QList<int> &relayIndexes);
    void setCardFault(CardFault fault);
    // The faults of the switches named; every fault, the card's too, when none is named.
    void clear(const QList<int> &relayIndexes = {});
    // How long a switch takes from its coil's pulse to standing at its new input; below the
    // card's own switching time (15 ms) it changes nothing. 0 at start.
    void setSwitchingTimeMs(int ms);
    int switchingTimeMs() const;

    QList<int> switchesWith(SwitchFault fault) const; // relay indexes, in order
    std::optional<CardFault> cardFault() const;
    // One text per fault set, for people: "switch 2 stuck", "card unplugged"; empty when none.
    QStringList faultTexts() const;

signals:
    void changed();

private:
    void told(); // logs what is set now, and tells it

    SimulatedCard &m_card;
    LogStore &m_log;
};
