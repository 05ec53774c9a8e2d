#pragma once

#include "app/commandprompts.h"
#include "app/configcommands.h"
#include "app/debugcontrols.h"
#include "app/labeleditor.h"
#include "app/tvarnelform.h"
#include "base/switchoptions.h"
#include "healthview/healthwindow.h"
#include "unit/switchunit.h" // what the window shows, form.unit()

#include <QCheckBox>

// The main window's parts and handlers as the tests reach them, by the names of the window's
// design. TVarnelForm's public face is the program's; this adapter, its one friend, is the tests':
//
//     probe(*m_form).SaveConfigButton()
class WindowProbe {
public:
    explicit WindowProbe(TVarnelForm &form)
        : m_form(form)
    {
    }

    // Components. The five relay frames, left to right.
    const std::array<TRelayFrame *, RelayCount> &Relays() const { return m_form.m_relays; }
    QFrame *HeaderPanel() const { return m_form.m_headerPanel; }
    QPushButton *SaveConfigButton() const { return m_form.m_saveConfigButton; }
    QPushButton *LoadConfigButton() const { return m_form.m_loadConfigButton; }
    QPushButton *HelpButton() const { return m_form.m_helpButton; }
    QPushButton *HealthButton() const { return m_form.m_healthButton; }
    QFrame *HelpPopup() const { return m_form.m_helpPopup; }
    QPlainTextEdit *HelpMemo() const { return m_form.m_helpMemo; }
    TRelayPanel *RelayPanel() const { return m_form.m_relayPanel; }
    QLabel *Error2() const { return m_form.m_error2; }
    QGraphicsPixmapItem *FrontPanelLogoImage() const { return m_form.m_frontPanelLogoImage; }
    QFrame *StatusBar1() const { return m_form.m_statusBar1; }
    QLabel *ReadyLabel() const { return m_form.m_readyLabel; }
    ElidedLabel *Error() const { return m_form.m_error; }
    ElidedLabel *ConfigFileLabel() const { return m_form.m_configFileLabel; }
    ElidedLabel *HealthLabel() const { return m_form.m_healthLabel; }
    QLabel *SimulatedLabel() const { return m_form.m_simulatedLabel; }
    ElidedLabel *RemoteLabel() const { return m_form.m_remoteLabel; }
    QPushButton *TakeLocalButton() const { return m_form.m_takeLocalButton; }
    HealthWindow *healthWindow() const { return m_form.m_healthWindow.data(); } // null until opened

    // The label editor.
    QLineEdit *Edit() const { return m_form.m_labelEditor->edit(); }
    QGraphicsProxyWidget *EditProxy() const { return m_form.m_labelEditor->proxy(); }
    bool inEditMode() const { return m_form.m_labelEditor->inEditMode(); }
    TLabelItem *LabelBeingEdited() const { return m_form.m_labelEditor->labelBeingEdited(); }
    void RenameableLabelClick(TRelayFrame *frame, TLabelItem *label) const
    {
        m_form.RenameableLabelClick(frame, label);
    }
    void EditSubmit(bool cancel) const { m_form.m_labelEditor->submit(cancel); }

    // The debug chord, the debug panel and its option boxes.
    QPushButton *DebugDetailsButton() const { return m_form.m_debug->detailsButton(); }
    QGraphicsProxyWidget *DebugDetailsButtonProxy() const { return m_form.m_debug->detailsButtonProxy(); }
    QFrame *DebugPanel() const { return m_form.m_debug->panel(); }
    QPushButton *Button1() const { return m_form.m_debug->showLogButton(); }
    QCheckBox *bUseDIO_Write1() const { return option(&SwitchOptions::bUseDIO_Write1); }
    QCheckBox *bAnimated() const { return option(&SwitchOptions::bAnimated); }
    QCheckBox *bPulseRelays() const { return option(&SwitchOptions::bPulseRelays); }
    QCheckBox *bDefaultToESC() const { return option(&SwitchOptions::bDefaultToESC); }
    QCheckBox *bShowPath() const { return option(&SwitchOptions::bShowPath); }
    // Sets an option as a click on its box does.
    void setOption(QCheckBox *box, bool checked) const { box->setChecked(checked); }
    bool bMakeDebugVisibleArmed() const { return m_form.m_debug->armed(); }
    void disarmDebugChord() const { m_form.m_debug->disarm(); }
    void DebugDetailsButtonClick() const { m_form.m_debug->togglePanel(); }
    static int heightWithDebugPanel(int H, bool opening)
    {
        return DebugControls::heightWithPanel(H, opening);
    }

    // The file commands, their questions and the remote lock-out.
    bool SaveConfigButtonClick() const { return m_form.SaveConfigButtonClick(); }
    void LoadConfigButtonClick() const { m_form.LoadConfigButtonClick(); }
    void setCommandPrompts(CommandPrompts *prompts) const { m_form.setCommandPrompts(prompts); }
    bool refusedWhileLocked(const QString &what) const { return m_form.refusedWhileLocked(what); }

    // The pointer over the relay panel, in its coordinates.
    void RelayPanelMouseMove(QPointF pos) const { m_form.RelayPanelMouseMove(pos); }

private:
    QCheckBox *option(bool SwitchOptions::*which) const { return m_form.m_debug->optionBox(which); }

    TVarnelForm &m_form;
};

inline WindowProbe probe(TVarnelForm &form)
{
    return WindowProbe(form);
}
