#pragma once

#include "relay/relaygeometry.h"
#include "relay/tline.h"

#include <QString>

// What the program knows of one switch, as values. The switch unit keeps them and alone changes
// them (from what the card control reports, a label edit and a loaded file); the relay frames and
// the card control read them.
struct RelayState {
    int fRelayIndex = 0;
    TLine SelPosition = ilRight;
    TLine ActualPosition = ilNone;
    bool bReadbackCorrectly = false;
    RelayPositionTable RelayPosition{};
    // Texts of the frame's eight labels, in child order (LabelId); the labels on screen show them.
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
