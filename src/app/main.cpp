#include "app/logo.h"
#include "app/tvarnelform.h"
#include "windows/taboutform.h"
#include "windows/tlogform.h"

#include <QApplication>

// The command line is not read: a configuration file opened from the desktop starts the
// program as always, and configurations are loaded only through the Load command.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TQM540 RF Switch Control"));
    QApplication::setOrganizationName(QStringLiteral("Orvane"));

    // The three windows, in this order; the first is the main window, whose closing ends the
    // program. The start-up step runs once the event loop is idle, after all three exist.
    TVarnelForm form;
    TLogForm logForm(form.logStore());
    form.setLogWindow(&logForm);
    TAboutForm aboutForm(makeLogoPixmap());
    form.show();
    return app.exec();
}
