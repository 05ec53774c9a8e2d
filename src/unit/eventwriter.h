#pragma once

#include "hardware/readbackresult.h"
#include "relay/relaystate.h"
#include "relay/tline.h"

#include <QObject>
#include <QString>

#include <array>

class SwitchUnit;

// The log lines that follow the switches and the card over time, one per event a person at the
// bench wants to read later:
//   Switch 2: input 3 selected, was input 1
//   Switch 2: input 3 confirmed
//   Switch 2: input 3 not confirmed: feedback shows input 1      (no confirmation within 1 s)
//   Switch 4: feedback error: input 2 selected, no contact closed (once per stretch)
//   Switch 4: feedback shows input 2 again
//   Card: Not Ready, Device removed                               (and "Card: Ready" once back)
// A readback that finds everything as it was writes nothing, so the log is quiet at rest.
//
// The card's state is looked at once the event loop is back, so a failure that a later call of
// the same tick withdraws (which no status bar ever showed) writes nothing.
class EventWriter final : public QObject {
    Q_OBJECT

public:
    // How long a selection may take to show on the feedback before it counts as failed: as long
    // as a remote close waits for it.
    static constexpr qint64 ConfirmWithinMs = 1000;

    // Follows the unit's controller; the unit must outlive this object.
    explicit EventWriter(SwitchUnit &unit, QObject *parent = nullptr);
    EventWriter(const EventWriter &) = delete;
    EventWriter &operator=(const EventWriter &) = delete;

    // "input 2", "no input", "the common output", "an error position".
    static QString positionText(TLine line);
    // The card's state as the status bar says it: "Ready", "Not Ready, Device removed".
    static QString cardState(const SwitchUnit &unit);

private:
    void driven(int relayIndex, TLine from, TLine to, bool cardAnswered);
    void readback(int relayIndex, ReadbackResult result);
    QString feedbackText(int relayIndex, ReadbackResult result) const;
    void lookAtCardLater();
    void lookAtCard();

    struct Track {
        bool awaiting = false; // a selection waits for its confirmation
        qint64 selectedAtMs = 0;
        ReadbackResult last = ReadbackResult::Confirmed; // what the log last said of the feedback
    };

    SwitchUnit &m_unit;
    std::array<Track, RelayCount> m_tracks{};
    QString m_cardState = QStringLiteral("Ready");
    bool m_cardLookPending = false;
};
