// Appends typical status lines to the program's log window and to a plain QPlainTextEdit in
// the same run and prints, for each, the cost per append at the start and at the end of the
// run and the memory per line. Both windows are shown (QT_QPA_PLATFORM=offscreen will do) and
// the event loop runs after every 21 lines, as after one readback tick, so painting counts. The log
// window runs twice: as it starts, and filtered to the changes and errors with every line a failed
// card call, so that every line is a row the filter keeps: its worst case.
//
//   logbench [lines] [plainTextEditLines]     (both default to 1,000,000; 0 skips the editor)

#include "base/logstore.h"
#include "memoryusage.h"
#include "windows/tlogform.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTime>

#include <cstdio>
#include <functional>

namespace {

constexpr qsizetype Window = 100'000; // lines measured at each end
constexpr int LinesPerTick = 21;

// "21:12:16 : Code 0 on DIORead1": the status lines of a readback tick, 29 to 31 characters.
void makeTick(qsizetype tick, QStringList &batch)
{
    static const char *const notes[] = {"GetDevices", "DIORead1", "DIORead2", "DIORead3", "DIORead4"};
    const QString time = QTime(21, 12, 16).addMSecs(int(tick % 172'800) * 500).toString(u"HH:mm:ss");
    batch.clear();
    for (int i = 0; i < LinesPerTick; ++i) {
        batch.append(time + QStringLiteral(" : Code 0 on ") +
                     QLatin1String(notes[i == 0 ? 0 : 1 + (i - 1) % 4]));
    }
}

struct Figures {
    double firstMicros = 0;
    double lastMicros = 0;
    double seconds = 0;
};

Figures run(qsizetype lines, const std::function<void(const QString &)> &append)
{
    QStringList batch;
    qint64 firstNs = 0, lastNs = 0;
    qsizetype firstLines = 0, lastLines = 0;
    QElapsedTimer total;
    total.start();
    for (qsizetype done = 0, tick = 0; done < lines; ++tick) {
        makeTick(tick, batch); // not timed
        const qsizetype n = qMin<qsizetype>(LinesPerTick, lines - done);
        QElapsedTimer timer;
        timer.start();
        for (qsizetype i = 0; i < n; ++i)
            append(batch.at(i));
        QCoreApplication::processEvents();
        const qint64 ns = timer.nsecsElapsed();
        if (done < Window) {
            firstNs += ns;
            firstLines += n;
        }
        if (done >= lines - Window) {
            lastNs += ns;
            lastLines += n;
        }
        done += n;
    }
    return {firstNs / 1000.0 / qMax<qsizetype>(1, firstLines),
            lastNs / 1000.0 / qMax<qsizetype>(1, lastLines), total.nsecsElapsed() / 1e9};
}

void report(const char *what, qsizetype lines, qsizetype kept, const Figures &f, qint64 rss, qint64 heap)
{
    std::printf("%-22s %9lld lines  first 100k: %8.3f us/append  last 100k: %8.3f us/append  "
                "%6.1f bytes/line (RSS), %6.1f (malloc)  %.1f s\n",
                what, static_cast<long long>(lines), f.firstMicros, f.lastMicros, double(rss) / kept,
                double(heap) / kept, f.seconds);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const qsizetype lines = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1'000'000;
    const qsizetype editLines = argc > 2 ? QByteArray(argv[2]).toLongLong() : lines;

    Figures log;
    for (const bool filtered : {false, true}) {
        LogStore store;
        TLogForm form(store);
        if (filtered)
            form.findChild<QComboBox *>(QStringLiteral("FilterBox"))->setCurrentIndex(1);
        form.show();
        QCoreApplication::processEvents();
        // Memory is counted from here: the lines' share, not the window's fixed cost.
        const qint64 rss0 = residentBytes();
        const qint64 heap0 = heapBytes();
        const Figures f = run(lines, [&](const QString &line) {
            if (filtered)
                store.append(line, LogLevel::FailedCardCall);
            else
                form.setLog(line);
        });
        report(filtered ? "  filtered, all shown" : "LogStore + TLogForm", lines, store.lineCount(), f,
               residentBytes() - rss0, heapBytes() - heap0);
        if (!filtered)
            log = f;
    }

    if (editLines <= 0)
        return 0;
    Figures edit;
    {
        QPlainTextEdit plain;
        plain.resize(331, 480);
        plain.setLineWrapMode(QPlainTextEdit::NoWrap);
        plain.show();
        QCoreApplication::processEvents();
        const qint64 rss0 = residentBytes();
        const qint64 heap0 = heapBytes();
        edit = run(editLines, [&plain](const QString &line) { plain.appendPlainText(line); });
        report("QPlainTextEdit", editLines, editLines, edit, residentBytes() - rss0, heapBytes() - heap0);
    }

    std::printf("QPlainTextEdit / log per append at the end: %.0fx\n", edit.lastMicros / log.lastMicros);
    return 0;
}
