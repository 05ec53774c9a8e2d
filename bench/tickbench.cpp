// Prints the CPU time of the readback tick in the shown main window on the simulated card, split
// into the tick itself (card calls, status, log) and the painting it causes, for ticks that change
// nothing on screen and for ticks that turn one arrow, each measured with the frames' cached
// painting and with the old full repaint (TRelayFrame::setFullRepaint) in the same run. Then the
// same for the log window following the new lines of each tick: the frames painted as cached in
// both runs, the log view's scrolling against its old full repaint (TLogView::setFullRepaint),
// also given per new line. The log's time of day moves on as on a bench (a new second every other
// tick), whatever the ticks' real pace.
//
//   tickbench [ticks]            (ticks default to 200 per case)
//   tickbench --idle SECONDS [--full] [--log]
//       runs the window on its own readback timer for SECONDS and prints the CPU it used, in
//       percent of one core: the idle cost of the shown window (--full: the old full repaint;
//       --log: with the log window shown).

#include "app/tvarnelform.h"
#include "base/logstore.h"
#include "benchhome.h"
#include "hardware/manualclock.h"
#include "hardware/simulatedcard.h"
#include "hardware/switchcontroller.h"
#include "relayview/trelayframe.h"
#include "support/windowprobe.h"
#include "unit/switchunit.h"
#include "windows/tlogform.h"
#include "windows/tlogview.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <functional>

namespace {

qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

qint64 processCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

struct Split {
    double tickUs = 0;
    double paintUs = 0;
};

// Runs `ticks` ticks; before each, prepare() may change the unit. The log view catches up at
// most every 20 ms: with the log window shown, each tick waits that long (asleep, no CPU) first.
Split measure(int ticks, bool waitForLog, const std::function<void(int)> &prepare,
              const std::function<void()> &tick)
{
    qint64 tickNs = 0;
    qint64 paintNs = 0;
    for (int i = 0; i < ticks; ++i) {
        const qint64 t0 = threadCpuNs();
        prepare(i);
        tick();
        const qint64 t1 = threadCpuNs();
        if (waitForLog)
            QThread::msleep(TLogView::RepaintDelayMs + 2);
        const qint64 t2 = threadCpuNs();
        // Timers due (the log's catch-up), then the paints they and the tick asked for.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        const qint64 t3 = threadCpuNs();
        tickNs += t1 - t0;
        paintNs += t3 - t2;
    }
    return {double(tickNs) / 1e3 / ticks, double(paintNs) / 1e3 / ticks};
}

void print(const char *what, const Split &full, const Split &cached, double linesPerTick = 0)
{
    std::printf("%-34s full repaint: tick %7.1f us + paint %8.1f us | cached: tick %7.1f us + paint %8.1f us"
                " | paint %5.1f %%, total %5.1f %% of full\n",
                what, full.tickUs, full.paintUs, cached.tickUs, cached.paintUs,
                100.0 * cached.paintUs / full.paintUs,
                100.0 * (cached.tickUs + cached.paintUs) / (full.tickUs + full.paintUs));
    if (linesPerTick > 0)
        std::printf("%-34s %.1f new lines a tick: paint per new line %6.1f us full, %6.1f us scrolled\n", "",
                    linesPerTick, full.paintUs / linesPerTick, cached.paintUs / linesPerTick);
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The default configuration written at start and the file type registration go here, never
    // into the machine's shared folder or the user's data home.
    QTemporaryDir documents;
    useHomeOfThisRun(documents);
    QApplication app(argc, argv);

    const QStringList args = app.arguments();
    int ticks = 200; // per case and way, in blocks of 10
    double idleSeconds = 0;
    bool full = false;
    bool withLog = false;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--idle") && i + 1 < args.size())
            idleSeconds = args[++i].toDouble();
        else if (args[i] == QLatin1String("--full"))
            full = true;
        else if (args[i] == QLatin1String("--log"))
            withLog = true;
        else
            ticks = qMax(10, args[i].toInt() / 10 * 10);
    }

    ManualClock clock;
    auto card = std::make_unique<SimulatedCard>(clock);
    SimulatedCard &sim = *card;
    TVarnelForm form(std::move(card), clock, QString());
    TLogForm logForm(form.unit().log());
    form.setLogWindow(&logForm);
    form.show();
    QElapsedTimer start;
    start.start();
    while (start.elapsed() < 300) // the start-up step and the first paints
        QCoreApplication::processEvents();

    if (idleSeconds > 0) {
        TRelayFrame::setFullRepaint(full);
        TLogView::setFullRepaint(full);
        if (withLog)
            logForm.show();
        const qint64 cpu0 = processCpuNs();
        QTimer::singleShot(int(idleSeconds * 1000), &app, &QCoreApplication::quit);
        app.exec();
        const double percent = 100.0 * double(processCpuNs() - cpu0) / (idleSeconds * 1e9);
        std::printf("idle %.0f s, %s, log window %s: %.2f %% of a core\n", idleSeconds,
                    full ? "full repaint" : "cached", withLog ? "shown" : "closed", percent);
        return 0;
    }

    SwitchController &controller = form.unit().controller();
    // The log's time of day moves on by the readback's interval a tick, as on a bench: every
    // second tick logs its lines with a new time, so the log view gets new texts to draw.
    qint64 ticksRun = 0;
    const qint64 firstSecond = QDateTime::currentSecsSinceEpoch();
    controller.setWallClock(
        [&] { return firstSecond + ticksRun * SwitchController::ReadbackIntervalMs / 1000; });
    const auto tick = [&] {
        ++ticksRun;
        controller.ReadbackTimerTimer();
    };
    const auto nothing = [](int) {};
    // Switch 2 driven on, input after input, as a click does; the tick then turns its arrow.
    const auto turnOne = [&](int i) {
        controller.doSelectInput(2, InputLines[size_t((i + 1) % 4)]);
        clock.advance(SimulatedCard::DefaultSwitchingTimeMs);
    };
    Q_UNUSED(sim);

    const auto both = [&](const char *what, bool log, const std::function<void(int)> &prepare) {
        // With the log window shown only the log view switches: the frames stay cached.
        const auto setFull = [&](bool on) {
            if (!log)
                TRelayFrame::setFullRepaint(on);
            TLogView::setFullRepaint(on);
        };
        measure(20, log, prepare, tick); // warm-up: pixmaps, glyphs
        const LogStore &store = form.unit().log();
        const qsizetype lines0 = store.droppedCount() + store.lineCount();
        // Blocks of the two ways in turn, so that both see the same spells of a busy machine; the
        // tick after each switch settles it (the frames' pictures drawn again) and is not counted.
        constexpr int Block = 10;
        int index = 0;
        int run = 0;
        const auto next = [&](int) { prepare(index++); };
        Split fullSplit;
        Split cachedSplit;
        const auto add = [&](bool full, Split &sum) {
            setFull(full);
            measure(1, log, next, tick);
            const Split block = measure(Block, log, next, tick);
            sum.tickUs += block.tickUs / (ticks / Block);
            sum.paintUs += block.paintUs / (ticks / Block);
            run += Block + 1;
        };
        for (int done = 0; done + Block <= ticks; done += Block) {
            add(true, fullSplit);
            add(false, cachedSplit);
        }
        const double linesPerTick = double(store.droppedCount() + store.lineCount() - lines0) / run;
        print(what, fullSplit, cachedSplit, log ? linesPerTick : 0);
    };
    std::printf("%d ticks per case, CPU time of the GUI thread per tick\n", ticks);
    both("unchanged tick", false, nothing);
    both("tick turning one arrow", false, turnOne);
    logForm.show();
    logForm.resize(640, 400);
    while (start.elapsed() < 600)
        QCoreApplication::processEvents();
    both("log window, unchanged tick", true, nothing);
    both("log window, tick turning one arrow", true, turnOne);
    return 0;
}
