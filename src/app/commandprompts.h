#pragma once

#include "config/configoperations.h"

#include <QString>

// The questions and file choices of the window's commands (Save, Load, close, taking local
// control back), and the file errors they show. The window asks them through modal dialogs
// (DialogPrompts); tests answer them directly.
class CommandPrompts {
public:
    using Answer = ConfigOperations::Answer;

    virtual ~CommandPrompts() = default;
    CommandPrompts(const CommandPrompts &) = delete;
    CommandPrompts &operator=(const CommandPrompts &) = delete;

    // A question answered Yes or No, or also Cancel when withCancel; No is the default answer.
    virtual Answer ask(const QString &text, bool withCancel) = 0;
    // A file that could not be read or written; message names it and says why.
    virtual void showFileError(const QString &message) = 0;
    // The file to save into, or empty when the user cancelled. The choice starts in folder with
    // proposedName (a name without folder and extension, possibly empty) filled in.
    virtual QString saveFileName(const QString &folder, const QString &proposedName) = 0;
    // The file to load, or empty when the user cancelled; the choice starts as above. A name that
    // does not exist may be chosen.
    virtual QString openFileName(const QString &folder, const QString &proposedName) = 0;

protected:
    CommandPrompts() = default;
};
