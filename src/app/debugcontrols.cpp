#include "app/debugcontrols.h"

#include "app/eventhook.h"
#include "app/trelaypanel.h"
#include "unit/switchunit.h"

#include <QCheckBox>
#include <QFrame>
#include <QGraphicsProxyWidget>
#include <QKeyEvent>
#include <QPushButton>
#include <QWindow>

#include <cmath>

DebugControls::DebugControls(SwitchUnit &unit, QWidget *window, TRelayPanel *panel)
    : m_unit(unit)
    , m_window(window)
{
    m_detailsButton = new QPushButton(QStringLiteral("v Debugger Details v"));
    m_detailsButton->setObjectName(QStringLiteral("DebugDetailsButton"));
    m_detailsButton->resize(150, 22);
    m_detailsButtonProxy = panel->scene()->addWidget(m_detailsButton);
    m_detailsButtonProxy->setPos(942, 405);
    m_detailsButtonProxy->hide();
    panel->anchorBottomRight(m_detailsButtonProxy);
    connect(m_detailsButton, &QPushButton::clicked, this, &DebugControls::togglePanel);
    // A loaded configuration shows or hides the button; a completed readback tick disarms the chord.
    connect(&unit, &SwitchUnit::debugEnabledChanged, this,
            [this](bool visible) { m_detailsButtonProxy->setVisible(visible); });
    connect(&unit, &SwitchUnit::tickCompleted, this, &DebugControls::disarm);

    // The key chord is watched at the window itself: every key pressed while the window has the
    // keyboard arrives there once, before it goes on to the focused widget (the check boxes, the
    // line edit inside the relay panel's scene), and the press of a modifier arrives as a key of
    // its own. Watching the widgets instead would see one key again at each parent it bubbles up
    // to, and a shortcut would see only its own keys. The hook never takes the key.
    m_windowHook = EventHook::install(window, [this](QEvent *event) {
        QWindow *handle = m_window->windowHandle();
        if (event->type() != QEvent::WinIdChange || !handle || (m_keyHook && m_keyHook->parent() == handle))
            return false;
        m_keyHook = EventHook::install(handle, [this](QEvent *windowEvent) {
            if (windowEvent->type() == QEvent::KeyPress) {
                const auto *key = static_cast<QKeyEvent *>(windowEvent);
                keyDown(key->key(), key->modifiers());
            }
            return false;
        });
        return false;
    });
}

DebugControls::~DebugControls()
{
    delete m_windowHook.data();
    delete m_keyHook.data();
}

QFrame *DebugControls::createPanel()
{
    m_panel = new QFrame(m_window);
    m_panel->setObjectName(QStringLiteral("DebugPanel"));
    m_panel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    m_panel->setFixedHeight(64);

    auto box = [this](const char *name, QRect geometry, bool checked) {
        auto *b = new QCheckBox(QString::fromLatin1(name), m_panel);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(geometry);
        b->setChecked(checked);
        return b;
    };
    // In the order of the panel's design, which is also the order the keyboard focus takes.
    QCheckBox *bUseDIO_Write1 = box("bUseDIO_Write1", {152, 24, 120, 19}, true);
    QCheckBox *bAnimated = box("bAnimated", {288, 24, 120, 19}, false);
    QCheckBox *bSimulateSuccess = box("bSimulateSuccess", {288, 40, 120, 19}, false);
    QCheckBox *bPulseRelays = box("bPulseRelays", {24, 24, 120, 19}, false);
    QCheckBox *bDefaultToESC = box("bDefaultToESC", {24, 40, 120, 19}, false);
    m_showLogButton = new QPushButton(QStringLiteral("Show Log"), m_panel);
    m_showLogButton->setObjectName(QStringLiteral("Button1"));
    m_showLogButton->setGeometry(600, 24, 80, 22);
    QCheckBox *bShowPath = box("bShowPath", {152, 40, 120, 19}, false);

    m_optionBoxes = {{
        {&SwitchOptions::bUseDIO_Write1, bUseDIO_Write1},
        {&SwitchOptions::bAnimated, bAnimated},
        {&SwitchOptions::bSimulateSuccess, bSimulateSuccess},
        {&SwitchOptions::bPulseRelays, bPulseRelays},
        {&SwitchOptions::bDefaultToESC, bDefaultToESC},
        {&SwitchOptions::bShowPath, bShowPath},
    }};
    for (const auto &[field, box] : m_optionBoxes) {
        connect(box, &QCheckBox::toggled, this,
                [this, field = field](bool checked) { m_unit.setOption(field, checked); });
    }
    syncOptionBoxes();
    connect(&m_unit, &SwitchUnit::optionsChanged, this, &DebugControls::syncOptionBoxes);
    m_panel->hide();
    return m_panel;
}

QCheckBox *DebugControls::optionBox(bool SwitchOptions::*option) const
{
    for (const auto &[field, box] : m_optionBoxes) {
        if (field == option)
            return box;
    }
    return nullptr;
}

void DebugControls::syncOptionBoxes()
{
    for (const auto &[field, box] : m_optionBoxes) {
        if (box->isChecked() != m_unit.options().*field)
            box->setChecked(m_unit.options().*field);
    }
}

void DebugControls::keyDown(int Key, Qt::KeyboardModifiers Shift)
{
    constexpr Qt::KeyboardModifiers chord = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;
    if (Key == Qt::Key_F12 && (Shift & chord) == chord) {
        // The second press (or the key repeating) shows the button; it stays armed.
        if (!m_armed)
            m_armed = true;
        else
            m_detailsButtonProxy->show();
    } else {
        m_armed = false;
    }
}

int DebugControls::heightWithPanel(int H, bool opening)
{
    constexpr int P = 64;
    const double x = H + (opening ? P : -P) + 0.5;
    // Half to even: 601.5 -> 602, 538.5 -> 538, 602.5 -> 602.
    if (x - std::floor(x) == 0.5)
        return int(2.0 * std::round(x / 2.0));
    return int(std::round(x));
}

void DebugControls::togglePanel()
{
    // The panel is docked below the status bar, so the window grows by it and the relay panel
    // keeps its size; H is the client height.
    const bool opening = m_panel->isHidden();
    m_panel->setVisible(opening);
    m_window->resize(m_window->width(), heightWithPanel(m_window->height(), opening));
}
