#pragma once

#include "base/switchoptions.h"

#include <QObject>
#include <QPointer>

#include <array>
#include <utility>

class QCheckBox;
class QFrame;
class QGraphicsProxyWidget;
class QPushButton;
class SwitchUnit;
class TRelayPanel;

// The hidden debug tools of the main window: the key chord that shows the debug details button,
// the button on the relay panel, and the debug panel it opens below the status bar with the six
// option boxes and Show Log.
//
// Ctrl+Alt+Shift+F12 twice, with no other key between (the press of a modifier counts as a key)
// and no completed readback tick between, shows the button; a loaded configuration shows or hides
// it. The chord is read from the window's QWindow and the key is never taken.
class DebugControls final : public QObject {
    Q_OBJECT

public:
    // Adds the hidden debug details button to panel's scene; the panel comes with createPanel().
    // unit and window must outlive it.
    DebugControls(SwitchUnit &unit, QWidget *window, TRelayPanel *panel);
    ~DebugControls() override;
    DebugControls(const DebugControls &) = delete;
    DebugControls &operator=(const DebugControls &) = delete;

    // Makes the debug panel, a hidden child of the window, and returns it for the window's layout.
    // Each box writes its option as it changes, and shows the option however it was changed.
    QFrame *createPanel();

    QFrame *panel() const { return m_panel; }
    QPushButton *detailsButton() const { return m_detailsButton; }
    QGraphicsProxyWidget *detailsButtonProxy() const { return m_detailsButtonProxy; }
    QPushButton *showLogButton() const { return m_showLogButton; }
    // The box that stands for option (a member of SwitchOptions).
    QCheckBox *optionBox(bool SwitchOptions::*option) const;

    // A key pressed while the window has the keyboard, with the modifiers held.
    void keyDown(int Key, Qt::KeyboardModifiers Shift);
    bool armed() const { return m_armed; }
    void disarm() { m_armed = false; }

    // Opens or closes the panel, growing or shrinking the window by the panel's 64 so that the
    // relay panel keeps its size.
    void togglePanel();
    // The window height H after the panel opens or closes: H + 64 + 0.5 or H - 64 + 0.5, rounded
    // half to even. 537 -> 602 -> 538; 538 -> 602 -> 538.
    static int heightWithPanel(int H, bool opening);

private:
    void syncOptionBoxes();

    SwitchUnit &m_unit;
    QWidget *m_window;
    QFrame *m_panel = nullptr;
    QPushButton *m_detailsButton = nullptr;
    QGraphicsProxyWidget *m_detailsButtonProxy = nullptr;
    QPushButton *m_showLogButton = nullptr;
    // Each option and the box that stands for it.
    std::array<std::pair<bool SwitchOptions::*, QCheckBox *>, 6> m_optionBoxes{};
    bool m_armed = false;           // the first press of the chord was seen
    QPointer<QObject> m_windowHook; // on the window: follows its QWindow
    QPointer<QObject> m_keyHook;    // on the window's QWindow, which the chord is read from
};
