// CPU cost of one readback tick on the simulated card: the re-scan, the device check and the
// twenty feedback reads (21 statuses handled, 21 log lines), with no window to paint.
// Usage: readbackbench [ticks]   (default 100000)

#include "base/logstore.h"
#include "base/switchoptions.h"
#include "hardware/manualclock.h"
#include "hardware/simulatedcard.h"
#include "hardware/switchcontroller.h"
#include "support/followedrelays.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <ctime>

namespace {

// Processor time used so far by all threads of this process, in seconds. Time spent asleep or
// waiting for a processor is not in it, so other load on the machine disturbs it less than the
// wall time.
double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const long ticks = argc > 1 ? std::atol(argv[1]) : 100000;

    ManualClock clock;
    SimulatedCard card(clock, {ilRight, ilBottom, ilLeft, ilTop, ilRight});
    SwitchOptions options;
    LogStore log;
    FollowedRelays state;
    // Declared last, so it is destroyed before the card, clock, log and relay states it was given.
    SwitchController controller(card, clock, options, log, state.relays);
    state.follow(controller);
    controller.InitCard();
    controller.DetermineCurrentPositions();
    controller.ReadbackTimerTimer(); // warm up

    // Kept and dropped lines are added because the log is bounded: the default 100000 ticks at 21
    // lines make 2.1 million, more than its default 1,000,000, where lineCount() alone stops
    // growing.
    const qsizetype linesBefore = log.lineCount() + log.droppedCount();
    QElapsedTimer wall;
    wall.start();
    const double cpuStart = cpuSeconds();
    for (long i = 0; i < ticks; ++i) {
        controller.ReadbackTimerTimer();
        // Simulated time moves half a second a tick without any real waiting.
        clock.advance(500);
    }
    const double cpu = cpuSeconds() - cpuStart;
    const qint64 wallMs = wall.elapsed();
    const qsizetype lines = log.lineCount() + log.droppedCount() - linesBefore;

    std::printf("readback ticks:        %ld\n", ticks);
    std::printf("log lines per tick:    %.1f\n", double(lines) / double(ticks));
    std::printf("CPU per tick:          %.2f us\n", cpu * 1e6 / double(ticks));
    std::printf("wall per tick:         %.2f us\n", double(wallMs) * 1e3 / double(ticks));
    // Share of one processor with a tick every 0.5 s: 50 us a tick gives 0.00005 / 0.5 * 100 =
    // 0.01 %.
    std::printf("CPU share at 500 ms:   %.4f %%\n", cpu / double(ticks) / 0.5 * 100.0);
    return 0;
}
