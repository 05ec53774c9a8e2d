#pragma once

#include "hardware/card.h"
#include "relay/tline.h"

#include <QStringList>

#include <array>
#include <optional>

class Clock;

// A model of the whole unit behind the card: five SP4T switches whose coils hang on output lines
// 4r + p - 1 and whose feedback contacts answer on input lines 24 + 4r + p - 1 (relay r, input p).
//
// The card comes up with every port an input and every output latch low. A coil is energised
// while its line is on a port configured as output, not tristated, with its latch bit set. A coil
// held for the switching time (default 15 ms; the real switches take 10 to 20 ms, measured on the
// Clock) moves its switch to its input; a coil released sooner leaves the switch where it was.
// The switch then stays there (the switches latch mechanically), whatever the coils do later.
// A feedback line reads 1 exactly while its switch stands at that input.
//
// A travel time longer than the switching time delays the arrival: the coil still needs holding
// for the switching time only, and the switch then reaches its input the travel time after its
// coil came on (a slow switch, for scripts that must wait for confirmation).
//
// Faults for tests: unplugging (every call answers 1617 "Device removed", and getDevices() 0 from
// the next reloadDeviceLinks() on), a chosen status for calls of one operation, a stuck switch, a
// switch that moves to the input after the one pulled (4 -> 1), a switch with no contact or with
// two contacts closed.
//
// The card also watches the coil lines for the two rules that keep the switches whole, and writes
// down every moment one is broken: two coils of one switch are never energised together, and in
// pulse mode a coil is released when its pulse ends. The card cannot tell the drive mode, so the
// caller that chooses pulse mode sets a hold limit (the pulse length); it applies to every coil
// that comes on while it is set, and latch mode (no limit) holds its coil as long as it likes.
class SimulatedCard final : public Card {
public:
    enum class Operation {
        GetDevices,
        ReloadDeviceLinks,
        DioConfigure,
        DioConfigureMasked,
        DioWrite1,
        DioRead1
    };
    enum class Contacts {
        One,  // the contact of the input the switch stands at
        None, // no contact closes
        Two,  // the contact of the next input (cyclic) closes as well
    };

    static constexpr int DefaultSwitchingTimeMs = 15;
    static constexpr quint32 StatusDeviceRemoved = 1617;
    static constexpr quint32 StatusDeviceNotFound = 2; // a device index other than diOnly or 0
    static constexpr quint32 StatusInvalidParameter = 87;
    using Positions = std::array<TLine, RelayCount>;

    explicit SimulatedCard(Clock &clock,
                           const Positions &positions = {ilRight, ilRight, ilRight, ilRight, ilRight});

    // TQM540_SIM_POSITIONS, e.g. "1,2,3,4,1": the input (1 to 4) each switch stands at. Missing or
    // unreadable entries are input 1.
    static Positions positionsFromEnvironment();
    // TQM540_SIM_STUCK, e.g. "2" or "2,4": switches (1 to 5) that stick where they stand, so that
    // a whole program can be tested against an unconfirmed selection. Other entries are ignored.
    void stickFromEnvironment();

    quint32 getDevices() override;
    quint32 reloadDeviceLinks() override;
    quint32 dioConfigure(quint32 device, uint8_t tristate, uint8_t *outMask, uint8_t *data6) override;
    quint32 dioConfigureMasked(quint32 device, uint8_t *outMask, uint8_t *outMaskMask, uint8_t *data6,
                               uint8_t *dataMask6, uint8_t *tristate, uint8_t *tristateMask) override;
    quint32 dioWrite1(quint32 device, quint32 line, uint8_t level) override;
    quint32 dioRead1(quint32 device, quint32 line, uint8_t *byte) override;

    // The unit as it stands now.
    TLine position(int relayIndex);
    bool coilEnergised(int line) const;
    quint8 outputMask() const { return m_outMask; }
    quint8 outputLatch(int port) const { return m_latch[size_t(port)]; }

    void setPosition(int relayIndex, TLine input);
    void setSwitchingTimeMs(int ms) { m_switchingMs = ms; }
    // Applies to moves under way too: 0 lets a switch on its way arrive at once.
    void setTravelTimeMs(int ms) { m_travelMs = ms; }
    int travelTimeMs() const { return m_travelMs; }

    // Faults.
    void setAttached(bool attached); // unplug, or plug back in (the card comes up unconfigured)
    // Calls of op answer status (getDevices() returns it) and do nothing; nullopt ends it. The
    // next `after` calls of op still work; then `times` calls fail (-1: every call from then on).
    void failCalls(Operation op, std::optional<quint32> status, int times = -1, int after = 0);
    void setStuck(int relayIndex, bool stuck);
    void setWrongInput(int relayIndex, bool wrong);
    void setContacts(int relayIndex, Contacts contacts);
    bool isAttached() const { return m_attached; }
    // Whether calls of op fail now or will (failCalls() with calls left to fail).
    bool failing(Operation op) const { return m_failures[size_t(op)].times != 0; }
    bool isStuck(int relayIndex) const { return m_switches[size_t(relayIndex)].stuck; }
    bool isWrongInput(int relayIndex) const { return m_switches[size_t(relayIndex)].wrong; }
    Contacts contacts(int relayIndex) const { return m_switches[size_t(relayIndex)].contacts; }

    // Coil safety. The limit applies to coils that a single-line write or a masked configuration
    // switches on from now on (a selection's coils), not to those a whole DIO_Configure puts back
    // (the coils latch mode holds, after the card was configured again); nullopt: no limit.
    void setCoilHoldLimitMs(std::optional<qint64> ms) { m_holdLimitMs = ms; }
    // Every breach so far, oldest first, and any coil energised past its limit now, e.g.
    //   "at 1200 ms: coils 8 and 11 of switch 2 energised together"
    //   "at 1300 ms: coil 8 of switch 2 held 200 ms (limit 100 ms)"
    QStringList coilSafetyViolations();

private:
    struct Coil {
        qint64 sinceMs = 0;
        std::optional<qint64> limitMs; // the hold limit when it came on
    };
    struct Failure {
        quint32 status = 0;
        int pass = 0;  // calls that still work before the failures start
        int times = 0; // failures left; -1: no end
    };
    struct Switch {
        TLine position = ilRight;
        TLine target = ilNone; // input whose coil is pulling, ilNone when none
        qint64 targetSinceMs = 0;
        TLine moving = ilNone;    // input the switch travels to, pulled long enough
        qint64 movingSinceMs = 0; // when its coil came on
        bool stuck = false;
        bool wrong = false;
        Contacts contacts = Contacts::One;
    };

    bool fails(Operation op, quint32 &status);
    // What each DIO call checks first: a failure set for op, a removed card, another device. The
    // status to answer at once, or nothing when the call goes on.
    std::optional<quint32> refusal(Operation op, quint32 device);
    QString holdViolation(int line, qint64 heldMs, qint64 limitMs) const;
    quint32 energisedCoils() const; // bit b = coil line b
    void coilsChanged(quint32 before);
    void settle(Switch &s);

    Clock &m_clock;
    std::array<Switch, RelayCount> m_switches{};
    std::array<Failure, 6> m_failures{}; // by Operation
    int m_switchingMs = DefaultSwitchingTimeMs;
    int m_travelMs = 0;
    bool m_attached = true;
    bool m_linked = true; // what getDevices() reports: the attachment as of the last re-scan
    quint8 m_outMask = 0;
    quint8 m_tristate = 0;
    std::array<quint8, 6> m_latch{};
    std::optional<qint64> m_holdLimitMs;
    std::array<Coil, RelayCount * 4> m_coils{}; // of the energised coil lines
    QStringList m_violations;
};
