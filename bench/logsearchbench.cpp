// Fills the log window's store to its bound, 1,000,000 lines, as a day at the bench leaves it:
// the readback's 21 card calls a tick, and a selection with its confirmation every 100 ticks. Then
// prints how long the shown window takes to answer, painting included, when the filter changes
// and when a search runs over the whole log (a text found only at the far end, a text found
// nowhere), each the worst of five runs, with the memory the filter's rows take.
//
//   logsearchbench [lines]       (default 1,000,000)

#include "base/loglevel.h"
#include "base/logstore.h"
#include "memoryusage.h"
#include "windows/tlogform.h"
#include "windows/tlogview.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>

#include <cstdio>
#include <functional>

namespace {

constexpr int Runs = 5;

void fill(LogStore &store, qsizetype lines)
{
    static const char *const notes[] = {"GetDevices", "DIORead1"};
    for (qsizetype tick = 0; store.lineCount() < lines; ++tick) {
        const QString time = QStringLiteral("%1:%2:%3 : Code 0 on ")
                                 .arg(tick / 7200 % 24, 2, 10, QLatin1Char('0'))
                                 .arg(tick / 120 % 60, 2, 10, QLatin1Char('0'))
                                 .arg(tick / 2 % 60, 2, 10, QLatin1Char('0'));
        for (int i = 0; i < 21; ++i)
            store.append(time + QLatin1String(notes[i == 0 ? 0 : 1]), LogLevel::CardCall);
        if (tick % 100 == 50) {
            const int relay = int(tick / 100 % 5) + 1;
            store.append(QStringLiteral("Switch %1: input 3 selected, was input 1").arg(relay));
            store.append(QStringLiteral("Switch %1: input 3 confirmed").arg(relay));
        }
    }
}

// The worst of the runs, in milliseconds: the action and the paints it causes, after prepare().
double worstMs(const std::function<void()> &prepare, const std::function<void()> &action)
{
    double worst = 0;
    for (int run = 0; run < Runs; ++run) {
        prepare();
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        action();
        QCoreApplication::processEvents();
        worst = qMax(worst, timer.nsecsElapsed() / 1e6);
    }
    return worst;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const qsizetype lines = argc > 1 ? QByteArray(argv[1]).toLongLong() : LogStore::DefaultMaxLines;
    LogStore store(lines);
    fill(store, lines);
    store.append(QStringLiteral("Switch 4: label \"far end\" changed to \"Antenna\""));
    TLogForm form(store);
    form.show();
    QCoreApplication::processEvents();
    auto *filterBox = form.findChild<QComboBox *>(QStringLiteral("FilterBox"));
    auto *switchBox = form.findChild<QComboBox *>(QStringLiteral("SwitchBox"));
    auto *search = form.findChild<QLineEdit *>(QStringLiteral("SearchBox"));
    auto *next = form.findChild<QPushButton *>(QStringLiteral("FindNextButton"));
    auto *previous = form.findChild<QPushButton *>(QStringLiteral("FindPreviousButton"));
    TLogView *view = form.Memo1();
    std::printf("%lld lines kept\n", static_cast<long long>(store.lineCount()));

    const auto report = [](const char *what, double ms, qsizetype rows) {
        std::printf("%-46s %8.1f ms  (%lld rows shown)\n", what, ms, static_cast<long long>(rows));
        std::fflush(stdout);
    };
    // Each the worst of runs from the same state; the report's row count is read after.
    const auto choose = [&](const char *what, int filterFrom, int switchFrom, QComboBox *box, int to) {
        const double ms = worstMs(
            [&] {
                filterBox->setCurrentIndex(filterFrom);
                switchBox->setCurrentIndex(switchFrom);
            },
            [&] { box->setCurrentIndex(to); });
        report(what, ms, view->rowCount());
    };
    const qint64 heap0 = heapBytes();
    choose("filter: all lines to changes and errors", 0, 0, filterBox, 1);
    std::printf("%-46s %8.1f bytes a shown row\n", "  its rows' memory",
                double(heapBytes() - heap0) / qMax<qsizetype>(1, view->rowCount()));
    choose("filter: all switches to switch 3", 0, 0, switchBox, 3);
    choose("filter: changes and errors, to switch 3", 1, 0, switchBox, 3);
    choose("filter: changes and errors to all lines", 1, 0, filterBox, 0);

    // From a click on the log's first row forward, and on its last row back: the whole log is read.
    const auto click = [&](int y) {
        const QPointF at(10, y);
        QMouseEvent press(QEvent::MouseButtonPress, at, view->viewport()->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, view->viewport()->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &release);
    };
    const auto find = [&](const QString &text, bool forward) {
        search->setText(text);
        return worstMs(
            [&] {
                view->setFollowing(true);
                if (forward)
                    view->verticalScrollBar()->setValue(0);
                click(forward ? 1 : view->viewport()->height() - 1);
            },
            [&] { (forward ? next : previous)->click(); });
    };
    auto *status = form.findChild<QLabel *>(QStringLiteral("SearchStatus"));
    const auto found = [&](const char *what, const QString &text, bool forward) {
        const double ms = find(text, forward);
        const QString result = status->text().isEmpty() ? view->selectedText().left(40) : status->text();
        std::printf("%-46s %8.1f ms  (%s)\n", what, ms, qPrintable(result));
        std::fflush(stdout);
    };
    std::printf("search over all %lld lines:\n", static_cast<long long>(view->rowCount()));
    found("  forward to the last line (\"antenna\")", QStringLiteral("antenna"), true);
    found("  forward, found nowhere (\"Code 7\")", QStringLiteral("Code 7"), true);
    found("  back, found nowhere (\"code 7\")", QStringLiteral("code 7"), false);
    filterBox->setCurrentIndex(1);
    std::printf("search over the %lld changes and errors:\n", static_cast<long long>(view->rowCount()));
    found("  forward, found nowhere (\"Code 7\")", QStringLiteral("Code 7"), true);
    return 0;
}
