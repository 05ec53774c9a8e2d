#pragma once

#include "relay/relaygeometry.h"
#include "relay/tline.h"

// What the program knows of one switch. The relay frame on screen shows it; the card
// control (selection, discovery, readback) and the configuration operations change it.
struct RelayState {
    int fRelayIndex = 0;
    quint32 DeviceIndex = diOnly;
    TLine SelPosition = ilRight;
    TLine ActualPosition = ilNone;
    bool bReadbackCorrectly = false;
    TLine lHovering = ilNone;
    RelayPositionTable RelayPosition{};

    static RelayState forRelay(int relayIndex)
    {
        RelayState s;
        s.fRelayIndex = relayIndex;
        s.RelayPosition = relayPositionTable(relayIndex);
        return s;
    }
};
