// Renders the main window to PNG files, on the simulated card, in a home of its own:
//
//   windowshot DIR              one picture per state of the header and the status bar:
//                               remote-off, remote-on, lock-out, simulated, health-warning, long-path
//   windowshot --readme FILE    the README's picture: the simulated card, relay 1 switched to input
//                               13, pin 24 under the pointer, remote control on
//
// scripts/screenshot runs the second for docs/screenshot-relays.png.

#include "app/trelaypanel.h"
#include "app/tvarnelform.h"
#include "benchhome.h"
#include "hardware/manualclock.h"
#include "hardware/simulatedcard.h"
#include "hardware/switchcontroller.h"
#include "health/switchhealth.h"
#include "relayview/trelayframe.h"
#include "support/windowprobe.h"
#include "unit/switchunit.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

struct Window {
    ManualClock clock;
    std::unique_ptr<TVarnelForm> form;
    SimulatedCard *card = nullptr; // owned by the form

    explicit Window(bool simulated)
    {
        auto simulatedCard = std::make_unique<SimulatedCard>(clock);
        card = simulatedCard.get();
        form = std::make_unique<TVarnelForm>(std::move(simulatedCard), clock,
                                             simulated ? QStringLiteral("asked for") : QString());
        form->show();
        settle();
    }

    // Lets the start-up step and the repaints run.
    void settle() const
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 300)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
    }

    void select(int relayIndex, TLine line)
    {
        form->unit().controller().doSelectInput(relayIndex, line);
        clock.advance(SwitchController::ReadbackAfterSelectionMs);
        form->unit().controller().ReadbackTimerTimer();
    }

    void listen(SwitchUnit::RemoteState state)
    {
        form->RemoteControlBox()->setChecked(true);
        form->setRemoteListening(QStringLiteral("127.0.0.1:5025"),
                                 state == SwitchUnit::RemoteState::Local ? 0 : 1);
        form->unit().setRemoteState(state);
    }

    // Every switch past 90 % of a rated life of two operations, and switch 3 stuck, so that its
    // feedback disagrees: the health warning beside the feedback error.
    void wearOut()
    {
        for (int r = 0; r < RelayCount; ++r) {
            form->unit().health().setRatedLife(r, 2);
            select(r, ilTop);
            select(r, ilRight);
        }
        card->setStuck(2, true);
        select(2, ilBottom);
    }

    bool save(const QString &file)
    {
        settle();
        const bool saved = form->grab().save(file);
        std::printf("%s%s\n", qPrintable(file), saved ? "" : " (not saved)");
        return saved;
    }
};

bool shootStates(const QDir &dir)
{
    bool ok = true;
    {
        Window w(false);
        ok &= w.save(dir.filePath(QStringLiteral("remote-off.png")));
    }
    {
        Window w(false);
        w.listen(SwitchUnit::RemoteState::Remote);
        ok &= w.save(dir.filePath(QStringLiteral("remote-on.png")));
    }
    {
        Window w(false);
        w.listen(SwitchUnit::RemoteState::RwLock);
        probe(*w.form).refusedWhileLocked(QStringLiteral("Switch selection"));
        ok &= w.save(dir.filePath(QStringLiteral("lock-out.png")));
    }
    {
        Window w(true);
        ok &= w.save(dir.filePath(QStringLiteral("simulated.png")));
    }
    {
        Window w(false);
        w.wearOut();
        ok &= w.save(dir.filePath(QStringLiteral("health-warning.png")));
    }
    {
        Window w(true);
        w.wearOut();
        w.listen(SwitchUnit::RemoteState::RwLock);
        probe(*w.form).refusedWhileLocked(QStringLiteral("Load"));
        probe(*w.form).setOption(probe(*w.form).bShowPath(), true);
        w.form->unit().setCurrentConfigFilePath(
            QStringLiteral("/srv/shared-documents/Orvane/TQM540/") +
            QStringLiteral("bench 4 - antenna measurements/").repeated(6) +
            QStringLiteral("Chamber B.RFSwitchConfig"));
        ok &= w.save(dir.filePath(QStringLiteral("long-path.png")));
    }
    return ok;
}

bool shootReadme(const QString &file)
{
    Window w(true);
    w.listen(SwitchUnit::RemoteState::Local);
    w.select(0, ilLeft); // input 13
    w.settle();
    // Pin 24, relay 2's top input: x 282 to 302, y 29 to 49 on the relay panel.
    probe(*w.form).RelayPanelMouseMove(QPointF(292, 39));
    return w.save(file);
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    useHomeOfThisRun(home);
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("--readme"))
        return shootReadme(args[2]) ? 0 : 1;
    if (args.size() == 2 && !args[1].startsWith(QLatin1Char('-'))) {
        QDir dir(args[1]);
        if (!dir.mkpath(QStringLiteral(".")))
            return 1;
        return shootStates(dir) ? 0 : 1;
    }
    std::fprintf(stderr, "usage: windowshot DIR | windowshot --readme FILE\n");
    return 2;
}
