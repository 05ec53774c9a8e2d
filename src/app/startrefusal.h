#pragma once

#include <QString>

#include <memory>

class QMessageBox;

// A start that ends before any window is shown (the card is held by another user's program, the
// lock folder cannot be used, the running window refused the file) says why in a message box as
// well as on standard error: started from the desktop, nobody reads standard error.

// The box: critical, titled with the program's name, message as plain text.
std::unique_ptr<QMessageBox> startRefusalBox(const QString &message);
// Shows the box and returns once it is closed; at once on a platform without a screen
// (offscreen, minimal), where nobody could close it.
void showStartRefusal(const QString &message);
