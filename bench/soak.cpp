// A week on the bench in minutes: the main window (offscreen) on the simulated card runs the
// readback for seven simulated days, with the clock moved 500 ms per tick instead of waited for,
// while switches are selected (pulse and latch, single-line and masked writes), the card is
// unplugged and plugged back, switches lose or double their contacts, and the arrow turns are
// switched on and off. The event loop runs every few ticks, so the window repaints and the log
// window, filtered to the changes and errors, catches up as in a real run.
//
// Printed every simulated day: resident memory (RSS, /proc/self/statm), heap in use, the log's
// kept and dropped lines. Checked every day: every line written to the log is either kept or
// counted as dropped (appended == kept + dropped), the kept lines are the newest ones (marker
// lines written by the soak sit exactly where their position says, and the last kept line is the
// last marker written), that the simulated card saw no two coils of a switch energised together
// and no pulse left on. Checked at the end: RSS after the first day stayed within 5 percent (read
// after malloc_trim, so pages the allocator keeps free do not count, and less the two stores that
// grow by design), and the heap less those stores, from the end of the first day on which the log was full,
// grows by no more than HeapWeekSlackKiB a simulated week (the slope of the line through samples
// taken 24 times a day). Exits 1 when a check fails.
//
//   soak [days] [ticksPerDay] [seed]     (defaults 7, 172800 = 24 h of 500 ms ticks, 1)
//   QT_QPA_PLATFORM=offscreen soak 1 20000    a short run (too short for the heap check)
//
// The log holds its bound of 1,000,000 lines after about 48,000 ticks (21 lines a tick); memory
// grows until then, so a run whose first day is shorter than that reports growth, and the heap
// is checked only from the end of the first day on which the log was full.

#include "app/tvarnelform.h"
#include "base/logstore.h"
#include "benchhome.h"
#include "hardware/manualclock.h"
#include "hardware/simulatedcard.h"
#include "hardware/switchcontroller.h"
#include "health/healthtimeline.h"
#include "health/switchhealth.h"
#include "memoryusage.h"
#include "support/windowprobe.h"
#include "unit/switchunit.h"
#include "windows/tlogform.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

namespace {

constexpr int TickMs = 500;
constexpr int TicksPerHour = 3600 * 1000 / TickMs;
constexpr int EventsEveryTicks = 10; // the event loop runs every 5 simulated seconds
// Once the log is full nothing the program keeps should grow but the switches' health timeline,
// a record of every change kept by design up to its own bound (src/health/healthtimeline.h), whose
// bytes are left out. The rest of the heap is sampled this often a day from the end of the first
// day on which the log was full, and the line through the samples gives the growth: the log's own
// heap goes up and down by a few hundred KiB as its chunks fill and are freed and with the lengths
// of the lines kept, which two samples alone would take for growth or hide it; the line through a
// hundred of them is not fooled, and sees a cache that fills by a hundred KiB a simulated day
// within a few short days.
constexpr int HeapSamplesPerDay = 24;
constexpr qint64 HeapWeekSlackKiB = 256; // heap growth allowed in a simulated week of 500 ms ticks
constexpr double TicksPerWeek = 7.0 * 24 * TicksPerHour;

struct HeapSample {
    qint64 tick;
    qint64 bytes;
};

// Least-squares slope of the samples, in bytes a tick.
double heapSlope(const std::vector<HeapSample> &samples)
{
    double meanTick = 0;
    double meanBytes = 0;
    for (const HeapSample &s : samples) {
        meanTick += double(s.tick) / double(samples.size());
        meanBytes += double(s.bytes) / double(samples.size());
    }
    double covariance = 0;
    double variance = 0;
    for (const HeapSample &s : samples) {
        covariance += (double(s.tick) - meanTick) * (double(s.bytes) - meanBytes);
        variance += (double(s.tick) - meanTick) * (double(s.tick) - meanTick);
    }
    return variance > 0 ? covariance / variance : 0;
}

// The event loop's work between ticks: posted events, repaints, timers that are due, and the
// objects given to deleteLater() (the arrow's finished turn animations). The soak calls the ticks
// from main() rather than from a timer inside exec(), and Qt deletes later only once control is
// back in the event loop that posted the deletion; so that is asked for here, as returning to
// exec() does in the program.
void runEventLoopOnce()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The offscreen platform says so each time the window's size limits change (the status bar's
// texts change with every fault); nothing to see in a soak.
QtMessageHandler defaultMessageHandler = nullptr;

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message == QLatin1String("This plugin does not support propagateSizeHints()"))
        return;
    defaultMessageHandler(type, context, message);
}

double mib(qint64 bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

// Lines the soak wrote into the log itself, with their position in the whole run's lines.
struct Marker {
    qint64 position;
    QString text;
};

// Appended == kept + dropped; every marker not yet dropped stands at its position; the newest
// kept line is the last marker (written just before this check). Empty when all holds.
QString checkLog(const LogStore &log, qint64 appended, std::deque<Marker> &markers)
{
    const qint64 kept = log.lineCount();
    const qint64 dropped = log.droppedCount();
    if (appended != kept + dropped)
        return QStringLiteral("%1 lines written, but %2 kept + %3 dropped")
            .arg(appended)
            .arg(kept)
            .arg(dropped);
    if (kept != qMin<qint64>(appended, log.maxLines()))
        return QStringLiteral("%1 lines kept of %2 written, the bound is %3")
            .arg(kept)
            .arg(appended)
            .arg(log.maxLines());
    while (!markers.empty() && markers.front().position < dropped)
        markers.pop_front();
    for (const Marker &m : markers) {
        const QString line = log.line(m.position - dropped);
        if (line != m.text)
            return QStringLiteral("line %1 is \"%2\", expected \"%3\"").arg(m.position).arg(line, m.text);
    }
    if (markers.empty() || log.line(kept - 1) != markers.back().text)
        return QStringLiteral("the last kept line is not the last line written");
    return {};
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The default configuration written at start and the file type registration go to a folder
    // of this run, not to the user's documents and desktop data.
    QTemporaryDir home;
    useHomeOfThisRun(home);

    defaultMessageHandler = qInstallMessageHandler(messageHandler);
    QApplication app(argc, argv);
    const int days = argc > 1 ? std::atoi(argv[1]) : 7;
    const qint64 ticksPerDay = argc > 2 ? std::atoll(argv[2]) : 24 * TicksPerHour;
    const quint32 seed = argc > 3 ? quint32(std::atoll(argv[3])) : 1;
    if (days < 1 || ticksPerDay < 1) {
        std::fprintf(stderr, "usage: soak [days] [ticksPerDay] [seed]\n");
        return 2;
    }
    QRandomGenerator random(seed);

    ManualClock clock;
    auto ownedCard = std::make_unique<SimulatedCard>(clock);
    SimulatedCard &card = *ownedCard;
    TVarnelForm form(std::move(ownedCard), clock, QStringLiteral("Simulated card: soak run"));
    TLogForm logForm(form.unit().log());
    form.setLogWindow(&logForm);
    // Filtered to the changes and errors, as a user hunting a fault leaves it: the filter's upkeep
    // runs the whole week. (Few lines pass it; tst_logform checks that its rows go with their lines.)
    logForm.findChild<QComboBox *>(QStringLiteral("FilterBox"))->setCurrentIndex(1);
    form.show();
    logForm.show();

    bool startedUp = false;
    QObject::connect(&form, &TVarnelForm::startedUp, [&] { startedUp = true; });
    while (!startedUp)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    LogStore &log = form.unit().log();
    SwitchController &controller = form.unit().controller();
    qint64 appended = log.lineCount() + log.droppedCount();
    QObject::connect(&log, &LogStore::linesAppended, [&] { ++appended; });
    std::deque<Marker> markers;
    const auto mark = [&](const QString &text) {
        markers.push_back({appended, text});
        log.append(text);
    };

    std::printf("soak: %d simulated days of %lld ticks (%d ms each), seed %u, log bound %lld lines\n", days,
                static_cast<long long>(ticksPerDay), TickMs, seed, static_cast<long long>(log.maxLines()));
    std::printf("%4s %10s %9s %9s %11s %11s %9s %7s %6s %8s  %s\n", "day", "ticks", "RSS MiB", "heap MiB",
                "log kept", "log dropped", "selected", "unplugs", "faults", "wall s", "log check");
    std::fflush(stdout);

    qint64 selections = 0;
    qint64 unplugs = 0;
    qint64 contactFaults = 0;
    int unpluggedTicks = 0; // ticks left until the card is plugged back in
    int faultyRelay = -1;
    int faultTicks = 0;
    qint64 firstDayRss = 0;
    qint64 maxRssAfterFirstDay = 0;
    int fullDay = 0; // the first day at whose end the log was full; 0 until then
    qint64 fullHeap = 0;
    qint64 heap = 0;
    std::vector<HeapSample> heapSamples;
    const qint64 sampleEvery = qMax<qint64>(1, ticksPerDay / HeapSamplesPerDay);
    const HealthTimeline &timeline = form.unit().health().timeline();
    // The unit's store of events (changes and errors, kept apart from the card calls) also grows
    // by design up to its own bound, which a soak of days does not reach: its lines are counted at
    // what a line of it costs, measured here on a store of the same kind.
    const LogStore &events = form.unit().events();
    // The first lines pay for the store's fixed parts, so the cost is taken over the lines after them.
    const double bytesPerEvent = [] {
        LogStore scratch(200'000);
        const auto appendLines = [&scratch](int count) {
            for (int i = 0; i < count; ++i)
                scratch.append(QStringLiteral("Switch 3: input 4 selected, was input %1").arg(i % 4 + 1));
        };
        appendLines(50'000);
        const qint64 before = heapBytes();
        appendLines(100'000);
        return double(heapBytes() - before) / 100'000;
    }();
    const auto heapLessTimeline = [&timeline, &events, bytesPerEvent] {
        return heapBytes() - timeline.memoryBytes() - qint64(double(events.lineCount()) * bytesPerEvent);
    };
    bool failed = false;
    QElapsedTimer wall;
    wall.start();

    for (int day = 1; day <= days; ++day) {
        for (qint64 t = 0; t < ticksPerDay; ++t) {
            // About one selection per simulated minute, on a random switch, in a random mode.
            if (unpluggedTicks == 0 && random.bounded(120) == 0) {
                const bool pulse = random.bounded(2) == 0;
                probe(form).setOption(probe(form).bPulseRelays(), pulse);
                probe(form).setOption(probe(form).bUseDIO_Write1(), random.bounded(2) == 0);
                card.setCoilHoldLimitMs(pulse ? std::optional<qint64>(SwitchController::PulseMs)
                                              : std::nullopt);
                // Mostly the four inputs; now and then a position without a coil.
                const auto line = random.bounded(20) == 0 ? TLine(random.bounded(int(TLineCount)))
                                                          : TLine(ilRight + random.bounded(4));
                controller.doSelectInput(random.bounded(RelayCount), line);
                ++selections;
            }
            // About every two simulated hours the card is unplugged for up to ten seconds.
            if (unpluggedTicks == 0 && random.bounded(2 * TicksPerHour) == 0) {
                card.setAttached(false);
                unpluggedTicks = 1 + random.bounded(20);
                ++unplugs;
            } else if (unpluggedTicks > 0 && --unpluggedTicks == 0) {
                card.setAttached(true);
            }
            // A switch that loses its contact or closes two, for up to a minute, about hourly.
            if (faultyRelay < 0 && random.bounded(TicksPerHour) == 0) {
                faultyRelay = random.bounded(RelayCount);
                card.setContacts(faultyRelay, random.bounded(2) ? SimulatedCard::Contacts::None
                                                                : SimulatedCard::Contacts::Two);
                faultTicks = 1 + random.bounded(120);
                ++contactFaults;
            } else if (faultyRelay >= 0 && --faultTicks == 0) {
                card.setContacts(faultyRelay, SimulatedCard::Contacts::One);
                faultyRelay = -1;
            }
            // The arrow turns on or off for a while, a few times a day.
            if (random.bounded(6 * TicksPerHour) == 0)
                probe(form).setOption(probe(form).bAnimated(), !form.unit().options().bAnimated);

            clock.advance(TickMs);
            controller.ReadbackTimerTimer();

            if (t % EventsEveryTicks == 0)
                runEventLoopOnce();
            if (fullDay > 0 && (t + 1) % sampleEvery == 0)
                heapSamples.push_back({(day - 1) * ticksPerDay + t + 1, heapLessTimeline()});
            if ((t + 1) % TicksPerHour == 0)
                mark(QStringLiteral("soak: day %1, hour %2").arg(day).arg((t + 1) / TicksPerHour));
        }

        runEventLoopOnce();
        mark(QStringLiteral("soak: end of day %1").arg(day));
        QString problem = checkLog(log, appended, markers);
        // The card's record of coil safety: two coils of a switch together, or a pulse left on.
        const QStringList coils = card.coilSafetyViolations();
        if (!coils.isEmpty()) {
            problem +=
                (problem.isEmpty() ? QString() : QStringLiteral("; ")) +
                QStringLiteral("%1 coil safety breaches, first %2").arg(coils.size()).arg(coils.first());
        }
        failed = failed || !problem.isEmpty();
        // Free pages glibc keeps after a day of churn are not growth: hand them back before reading.
        malloc_trim(0);
        const qint64 rss = residentBytes() - (heapBytes() - heapLessTimeline());
        heap = heapBytes();
        if (day == 1)
            firstDayRss = rss;
        else
            maxRssAfterFirstDay = qMax(maxRssAfterFirstDay, rss);
        if (fullDay == 0 && log.droppedCount() > 0) {
            fullDay = day;
            fullHeap = heap;
            heapSamples.push_back({day * ticksPerDay, heapLessTimeline()});
        }
        std::printf("%4d %10lld %9.1f %9.1f %11lld %11lld %9lld %7lld %6lld %8.0f  %s\n", day,
                    static_cast<long long>(day * ticksPerDay), mib(rss), mib(heap),
                    static_cast<long long>(log.lineCount()), static_cast<long long>(log.droppedCount()),
                    static_cast<long long>(selections), static_cast<long long>(unplugs),
                    static_cast<long long>(contactFaults), double(wall.elapsed()) / 1000.0,
                    problem.isEmpty() ? "ok" : qPrintable(problem));
        std::fflush(stdout);
    }

    if (days > 1) {
        const double growth = 100.0 * double(maxRssAfterFirstDay - firstDayRss) / double(firstDayRss);
        const bool flat = growth <= 5.0;
        std::printf("RSS less the timeline and the events, after day 1: %.1f MiB, highest after it: %.1f MiB "
                    "(%+.1f %%): %s\n",
                    mib(firstDayRss), mib(maxRssAfterFirstDay), growth, flat ? "flat (within 5 %)" : "GROWS");
        failed = failed || !flat;
    }
    if (fullDay > 0 && fullDay < days) {
        const double perWeek = heapSlope(heapSamples) * TicksPerWeek;
        const bool flat = perWeek <= double(HeapWeekSlackKiB * 1024);
        std::printf("heap once the log was full (day %d): %.2f MiB, at the end: %.2f MiB; less the health "
                    "timeline and the events, "
                    "the line through %zu samples: %+.0f KiB a simulated week: %s (limit %lld KiB)\n",
                    fullDay, mib(fullHeap), mib(heap), heapSamples.size(), perWeek / 1024.0,
                    flat ? "flat" : "GROWS", static_cast<long long>(HeapWeekSlackKiB));
        failed = failed || !flat;
    } else {
        std::printf("heap not checked: no day after the one that filled the log\n");
    }
    return failed ? 1 : 0;
}
