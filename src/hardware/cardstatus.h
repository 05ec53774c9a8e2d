#pragma once

#include <QString>

// What the status bar shows of the card: ReadyLabel's text and the Error label's text, colour and
// weight.
struct CardStatus {
    QString readyLabel = QStringLiteral("Ready");
    QString error = QStringLiteral("Communication Error"); // until the first report replaces it
    quint32 errorColor = 0xFF000000;                       // ARGB
    bool errorBold = true;
    friend bool operator==(const CardStatus &, const CardStatus &) = default;
};
