#pragma once

#include "app/commandprompts.h"

class QFileDialog;
class QWidget;

// The window's own prompts: message boxes and Qt's file dialogs, modal over window. Every text
// is shown as plain text.
class DialogPrompts final : public CommandPrompts {
public:
    explicit DialogPrompts(QWidget *window);

    // A box titled "Confirm" with the buttons Yes and No (and Cancel), No the default. Closed
    // without a choice it answers Cancel, or No when there is no Cancel button.
    Answer ask(const QString &text, bool withCancel) override;
    // A critical box titled with the window's caption.
    void showFileError(const QString &message) override;
    QString saveFileName(const QString &folder, const QString &proposedName) override;
    QString openFileName(const QString &folder, const QString &proposedName) override;

private:
    void makeFileDialogs();
    static QString choose(QFileDialog *dialog, const QString &folder, const QString &proposedName);

    QWidget *m_window;
    // Made on first use, children of the window: SaveDialog and OpenDialog.
    QFileDialog *m_saveDialog = nullptr;
    QFileDialog *m_openDialog = nullptr;
};
