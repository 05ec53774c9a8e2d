#pragma once

#include "app/tvarnelform.h"
#include "hardware/manualclock.h"
#include "hardware/simulatedcard.h"
#include "hardware/switchcontroller.h"
#include "support/shownwindow.h"
#include "unit/switchunit.h"

#include <memory>

// The main window most window tests drive: a unit of its own on a simulated card, every switch at
// its right input, and a clock that moves only when told, so that a pulsed selection's waits cost
// nothing. A test class derives from it after QObject, opens the window in init() and closes it
// in cleanup().
class SimulatedWindow {
protected:
    // Makes the window, with note as the card's note (empty: not asked for), and shows it as the
    // program does; false when it did not start.
    [[nodiscard]] bool openWindow(const QString &note = QString())
    {
        m_clock = std::make_unique<ManualClock>();
        auto card = std::make_unique<SimulatedCard>(*m_clock);
        m_card = card.get();
        m_form = std::make_unique<TVarnelForm>(std::move(card), *m_clock, note);
        return showStarted(*m_form);
    }

    void closeWindow()
    {
        m_form.reset();
        m_card = nullptr;
        m_clock.reset();
    }

    // Selects line on a switch and runs the readback that follows it.
    void select(int relayIndex, TLine line)
    {
        m_form->unit().controller().doSelectInput(relayIndex, line);
        m_clock->advance(SwitchController::ReadbackAfterSelectionMs);
        m_form->unit().controller().ReadbackTimerTimer();
    }

    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<TVarnelForm> m_form;
    SimulatedCard *m_card = nullptr; // owned by the form
};
