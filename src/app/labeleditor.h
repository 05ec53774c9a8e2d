#pragma once

#include <QObject>
#include <QPointer>

class QGraphicsProxyWidget;
class QLineEdit;
class QValidator;
class SwitchUnit;
class TLabelItem;
class TRelayFrame;
class TRelayPanel;

// The in-place label editor: one QLineEdit in a proxy on the relay panel, shared by the five
// frames, laid over the clicked label and turned like it. At most one edit is open at a time.
//
// Invariant: inEditMode() is true exactly while the editor is shown and labelBeingEdited() is
// hidden; otherwise the editor is hidden and every label is shown.
class LabelEditor final : public QObject {
    Q_OBJECT

public:
    // Adds the editor to the panel's scene, hidden. Accepted texts go to unit.
    LabelEditor(SwitchUnit &unit, TRelayPanel *panel);
    ~LabelEditor() override;
    LabelEditor(const LabelEditor &) = delete;
    LabelEditor &operator=(const LabelEditor &) = delete;

    QLineEdit *edit() const { return m_edit; }
    QGraphicsProxyWidget *proxy() const { return m_proxy; }
    bool inEditMode() const { return m_inEditMode; }
    // The label of the open edit; after the edit it still names the last edited label.
    TLabelItem *labelBeingEdited() const { return m_labelBeingEdited; }

    // Opens an edit over label, a label of frame, with its whole text selected. An open edit is
    // ended first as a click elsewhere ends it (bDefaultToESC decides).
    void open(TRelayFrame *frame, TLabelItem *label);
    // Ends the open edit: bCancel drops the typed text, else the text is taken as typed (even
    // empty or unchanged, which still counts as a change of the labels). No edit open: nothing.
    void submit(bool bCancel);
    // Esc cancels, Enter accepts; either key is then cleared (Key = 0) so that it goes no further.
    void keyDown(int &Key);

private:
    SwitchUnit &m_unit;
    TRelayPanel *m_panel;
    QLineEdit *m_edit = nullptr;
    QValidator *m_validator = nullptr; // refuses what a configuration file cannot hold
    QGraphicsProxyWidget *m_proxy = nullptr;
    TLabelItem *m_labelBeingEdited = nullptr;
    bool m_inEditMode = false;
    QPointer<QObject> m_keyHook; // on the line edit; calls into this object
};
