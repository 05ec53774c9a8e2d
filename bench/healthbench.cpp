// Prints what the switch health costs over a long run:
//   - the timeline's memory after seven days of one switch moving every second (a drive and its
//     confirmation each second, one wrong-input readback in a thousand), measured by malloc and
//     by the timeline's own count;
//   - the paint time of the timeline view for that history against one hour of the same, in the
//     same run: following the present over the default 10 minutes, and zoomed out to the whole
//     history. The target is the seven days within a factor of 2 of the hour.
//
//   healthbench [paints] [--screenshot health.png]     (paints default to 200)
//
// --screenshot also renders the Health window after a scripted hour with faults (a stuck switch,
// two contacts, the card unplugged for a minute, a switch near the end of its rated life).

#include "hardware/manualclock.h"
#include "health/switchhealth.h"
#include "healthview/healthwindow.h"
#include "healthview/timelineview.h"
#include "memoryusage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <memory>

namespace {

constexpr qint64 Second = 1000;
constexpr qint64 Hour = 3600 * Second;
constexpr qint64 Day = 24 * Hour;

// Relay 0 moves to the next input every second; the readback confirms it 50 ms later, except
// one in a thousand that reads the wrong input first.
void runBench(SwitchHealth &health, ManualClock &clock, qint64 durationMs)
{
    TLine at = ilRight;
    for (qint64 s = 0; s < durationMs / Second; ++s) {
        const TLine to = TLine(at % 4 + 1);
        health.driven(0, at, to, true);
        at = to;
        clock.advance(50);
        if (s % 1000 == 999) {
            health.readback(0, ReadbackResult::WrongInput);
            clock.advance(500);
        }
        health.readback(0, ReadbackResult::Confirmed);
        clock.advance(s % 1000 == 999 ? 450 : 950);
    }
}

double paintMs(TimelineView &view, int paints)
{
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    view.render(&image); // warm up
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < paints; ++i)
        view.render(&image);
    return double(timer.nsecsElapsed()) / 1e6 / paints;
}

// An hour on all five switches, with faults, for the screenshot.
void scriptedHour(SwitchHealth &health, ManualClock &clock)
{
    std::array<TLine, RelayCount> at{ilRight, ilRight, ilRight, ilRight, ilRight};
    health.setRatedLife(4, 700); // switch 5: a short-lived part, near its end after the hour
    for (int r = 0; r < RelayCount; ++r)
        health.readback(r, ReadbackResult::Confirmed);
    for (qint64 tick = 0; tick < Hour / 500; ++tick) {
        const qint64 s = tick / 2;
        const bool unplugged = s >= 40 * 60 && s < 41 * 60;
        if (tick % 2 == 0) {
            for (int r = 0; r < RelayCount; ++r) {
                const int every = std::array{30, 45, 60, 20, 5}[size_t(r)];
                if (s % every == 0 && s > 0) {
                    const TLine to = TLine(at[size_t(r)] % 4 + 1);
                    health.driven(r, at[size_t(r)], to, !unplugged);
                    at[size_t(r)] = to;
                }
            }
        }
        clock.advance(50);
        for (int r = 0; r < RelayCount; ++r) {
            ReadbackResult result = ReadbackResult::Confirmed;
            if (unplugged)
                result = ReadbackResult::CommunicationError;
            else if (r == 1 && s >= 15 * 60 && s < 20 * 60) // switch 2 stuck for five minutes
                result = ReadbackResult::WrongInput;
            else if (r == 2 && s >= 25 * 60 && s < 27 * 60) // switch 3 shows two contacts
                result = ReadbackResult::TwoContacts;
            else if (r == 3 && s % 600 == 300) // switch 4 loses its contact now and then
                result = ReadbackResult::NoContact;
            health.readback(r, result);
        }
        clock.advance(450);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    int paints = 200;
    QString screenshot;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--screenshot") && i + 1 < args.size())
            screenshot = args[++i];
        else
            paints = qMax(1, args[i].toInt());
    }

    ManualClock weekClock(0);
    const qint64 heapBefore = heapBytes();
    auto week = std::make_unique<SwitchHealth>(weekClock, QString());
    QElapsedTimer fill;
    fill.start();
    runBench(*week, weekClock, 7 * Day);
    const qint64 fillMs = fill.elapsed();
    const qint64 heapWeek = heapBytes() - heapBefore;
    const qsizetype bands = week->timeline().bandCount(0);
    std::printf("seven days, one switch per second: %lld bands, filled in %lld ms\n", qlonglong(bands),
                qlonglong(fillMs));
    std::printf("  timeline memory: %.1f MB counted (%.2f bytes a band), %.1f MB by malloc\n",
                week->timeline().memoryBytes() / 1e6, double(week->timeline().memoryBytes()) / double(bands),
                heapWeek / 1e6);
    std::printf("  cap per switch %lld bands: at most %.1f MB for five switches\n",
                qlonglong(week->timeline().capPerSwitch()),
                5.0 * double(week->timeline().capPerSwitch()) * (8.0 + 4.0) / 1e6 * 1.01);

    ManualClock hourClock(0);
    SwitchHealth hour(hourClock, QString());
    runBench(hour, hourClock, Hour);

    TimelineView weekView(*week);
    TimelineView hourView(hour);
    for (TimelineView *v : {&weekView, &hourView})
        v->resize(1272, v->sizeHint().height());

    const double weekFollow = paintMs(weekView, paints);
    const double hourFollow = paintMs(hourView, paints);
    std::printf("paint, following the last 10 minutes (%d paints each):\n", paints);
    std::printf("  seven days %.3f ms, one hour %.3f ms: ratio %.2f (target <= 2)\n", weekFollow, hourFollow,
                weekFollow / hourFollow);

    weekView.setView(weekClock.nowMs(), 7 * Day);
    hourView.setView(hourClock.nowMs(), Hour);
    const double weekAll = paintMs(weekView, paints);
    const double hourAll = paintMs(hourView, paints);
    std::printf("paint, the whole history in view:\n");
    std::printf("  seven days %.3f ms, one hour %.3f ms: ratio %.2f\n", weekAll, hourAll, weekAll / hourAll);

    if (!screenshot.isEmpty()) {
        ManualClock clock(0);
        SwitchHealth health(clock, QString());
        scriptedHour(health, clock);
        HealthWindow window(health);
        window.timeline()->setView(clock.nowMs(), Hour);
        window.resize(1100, 760);
        window.show();
        QApplication::processEvents();
        const bool saved = window.grab().save(screenshot);
        std::printf("screenshot of the Health window after a scripted hour: %s%s\n", qPrintable(screenshot),
                    saved ? "" : " (not saved)");
    }
    return 0;
}
