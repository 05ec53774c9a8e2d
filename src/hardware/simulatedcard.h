#pragma once

#include "hardware/card.h"
#include "relay/tline.h"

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
// Faults for tests: unplugging (every call answers 1617 "Device removed", and getDevices() 0 from
// the next reloadDeviceLinks() on), a chosen status for every call of one operation, a stuck
// switch, a switch with no contact or with two contacts closed.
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

    // Faults.
    void setAttached(bool attached); // unplug, or plug back in (the card comes up unconfigured)
    // Every call of op answers status (getDevices() returns it) and does nothing; nullopt ends it.
    void failCalls(Operation op, std::optional<quint32> status);
    void setStuck(int relayIndex, bool stuck);
    void setContacts(int relayIndex, Contacts contacts);

private:
    struct Switch {
        TLine position = ilRight;
        TLine target = ilNone; // input whose coil is pulling, ilNone when none
        qint64 targetSinceMs = 0;
        bool stuck = false;
        Contacts contacts = Contacts::One;
    };

    bool fails(Operation op, quint32 &status) const;
    quint32 energisedCoils() const; // bit b = coil line b
    void coilsChanged(quint32 before);
    void settle(Switch &s);

    Clock &m_clock;
    std::array<Switch, RelayCount> m_switches{};
    std::array<quint32, 6> m_failStatus{}; // by Operation
    quint32 m_failing = 0;                 // bit per Operation that answers its m_failStatus
    int m_switchingMs = DefaultSwitchingTimeMs;
    bool m_attached = true;
    bool m_linked = true; // what getDevices() reports: the attachment as of the last re-scan
    quint8 m_outMask = 0;
    quint8 m_tristate = 0;
    std::array<quint8, 6> m_latch{};
};
