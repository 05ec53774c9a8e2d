#pragma once

#include "hardware/switchcontroller.h"

#include <QObject>

// The switches' state for a card control that runs without a unit: what the controller reports is
// applied here as the switch unit applies it, so that the controller reads back what it drove.
struct FollowedRelays {
    SwitchController::RelayStates relays = [] {
        SwitchController::RelayStates states;
        for (int r = 0; r < RelayCount; ++r)
            states[size_t(r)] = RelayState::forRelay(r);
        return states;
    }();
    QObject context;

    void follow(const SwitchController &ctl)
    {
        QObject::connect(&ctl, &SwitchController::selected, &context, [this](int r, TLine line) {
            RelayState &s = relays[size_t(r)];
            if (line != s.SelPosition)
                s.bReadbackCorrectly = false;
            s.SelPosition = line;
        });
        QObject::connect(&ctl, &SwitchController::discovered, &context, [this](int r, TLine found) {
            RelayState &s = relays[size_t(r)];
            s.ActualPosition = found;
            if (isInput(found))
                s.SelPosition = found;
        });
        QObject::connect(&ctl, &SwitchController::positionRead, &context,
                         [this](int r, TLine actual, bool confirmed) {
                             relays[size_t(r)].ActualPosition = actual;
                             relays[size_t(r)].bReadbackCorrectly = confirmed;
                         });
        QObject::connect(&ctl, &SwitchController::confirmationsLost, &context, [this] {
            for (RelayState &s : relays)
                s.bReadbackCorrectly = false;
        });
    }
};
