#pragma once

#include "relay/relaygeometry.h"
#include "relay/tline.h"

#include <QString>

// What the program knows of one switch, as values. The switch unit keeps them and alone changes
// them (from what the card control reports, a label edit and a loaded file); the card control,
// the configuration file code and the views read them.
struct RelayState {
    int fRelayIndex = 0;
    TLine SelPosition = ilRight;        // the selected input
    TLine ActualPosition = ilNone;      // the input the last read found closed
    bool bReadbackCorrectly = false;    // the last read found the switch at its selected input
    RelayPositionTable RelayPosition{}; // each input's coil and feedback lines and connector number
    // The switch's eight label texts, in LabelId order.
    std::array<QString, LabelCount> LabelText{};

    static RelayState forRelay(int relayIndex)
    {
        RelayState s;
        s.fRelayIndex = relayIndex;
        s.RelayPosition = relayPositionTable(relayIndex);
        const QString n = QString::number(relayIndex + 1);
        for (int i = 0; i < LabelCount; ++i)
            s.LabelText[i] = QString::fromLatin1(designedLabels()[i].initialText);
        s.LabelText[int(LabelId::InputBank)] = QStringLiteral("INPUT BANK ") + n;
        s.LabelText[int(LabelId::Relay)] = QStringLiteral("RELAY ") + n;
        s.LabelText[int(LabelId::OutputName)] = QStringLiteral("OUTPUT ") + n;
        return s;
    }
};
