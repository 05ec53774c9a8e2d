#pragma once

#include "app/tvarnelform.h"

#include <QSignalSpy>
#include <QTest>

// Shows a main window as the program does and waits until its start-up step has run (the card
// set up, the positions found, the default file written); false when either did not come.
[[nodiscard]] inline bool showStarted(TVarnelForm &form)
{
    QSignalSpy started(&form, &TVarnelForm::startedUp);
    form.show();
    return QTest::qWaitForWindowExposed(&form) && (started.count() == 1 || started.wait(5000));
}
