#pragma once

#include "hardware/card.h"

// The card when none can be reached because the card library could not be loaded: the program
// runs as with no card attached. getDevices() finds none and every other call answers status 2,
// the status the program shows as "Device not found".
class AbsentCard final : public Card {
public:
    static constexpr quint32 DeviceNotFound = 2;

    AbsentCard() = default;

    quint32 getDevices() override { return 0; }
    quint32 reloadDeviceLinks() override { return DeviceNotFound; }
    quint32 dioConfigure(quint32, uint8_t, uint8_t *, uint8_t *) override { return DeviceNotFound; }
    quint32 dioConfigureMasked(quint32, uint8_t *, uint8_t *, uint8_t *, uint8_t *, uint8_t *,
                               uint8_t *) override
    {
        return DeviceNotFound;
    }
    quint32 dioWrite1(quint32, quint32, uint8_t) override { return DeviceNotFound; }
    // Leaves *byte alone: a failed read reports no contact.
    quint32 dioRead1(quint32, quint32, uint8_t *) override { return DeviceNotFound; }
};
