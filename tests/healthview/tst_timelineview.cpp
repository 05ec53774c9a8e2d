#include "hardware/manualclock.h"
#include "health/switchhealth.h"
#include "healthview/healthwindow.h"
#include "healthview/timelineview.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QWheelEvent>

#include <memory>

// A scripted minute on relays 0 and 1, shown over 600 pixels: 10 px a second.
//   relay 0:  0-10 s nothing, 10 s driven to ilLeft, 10.05 s confirmed, 30 s driven to ilBottom,
//             30.05 s wrong input (feedback mark), 40 s confirmed, on to 60 s.
//   relay 1:  45 s a readback that could not reach the card (communication mark).
class TestTimelineView : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void bandsAndMarksAtTheirTimes();
    void zoomAndPanChangeWhatShows();
    void wideViewShowsTheSummary();
    void tableShowsCountersAndResetAsks();

private:
    QColor pixel(double x, int relayIndex);
    QColor pixelAtMs(qint64 ms, int relayIndex) { return pixel(m_view->xForMs(ms) + 0.5, relayIndex); }
    void drag(int fromX, int toX);

    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<SwitchHealth> m_health;
    std::unique_ptr<TimelineView> m_view;
};

void TestTimelineView::init()
{
    m_clock = std::make_unique<ManualClock>(0);
    m_health = std::make_unique<SwitchHealth>(*m_clock, QString());
    const auto at = [this](qint64 ms) { m_clock->advance(ms - m_clock->nowMs()); };
    at(10'000);
    m_health->driven(0, ilRight, ilLeft, true);
    at(10'050);
    m_health->readback(0, ReadbackResult::Confirmed);
    at(30'000);
    m_health->driven(0, ilLeft, ilBottom, true);
    at(30'050);
    m_health->readback(0, ReadbackResult::WrongInput);
    at(40'000);
    m_health->readback(0, ReadbackResult::Confirmed);
    at(45'000);
    m_health->readback(1, ReadbackResult::CommunicationError);
    at(60'000);

    m_view = std::make_unique<TimelineView>(*m_health);
    m_view->resize(TimelineView::LabelWidth + 600, m_view->rowTop(RelayCount));
    m_view->setView(60'000, 60'000);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
}

// No band: white, or a tick line of the time axis (ticks fall on whole seconds of the wall clock,
// so where they stand depends on when the test runs).
static bool isBackground(const QColor &c)
{
    return c == QColor(Qt::white) || c == QColor(0xE0, 0xE0, 0xE0);
}

void TestTimelineView::cleanup()
{
    m_view.reset();
    m_health.reset();
    m_clock.reset();
}

QColor TestTimelineView::pixel(double x, int relayIndex)
{
    const QImage image = m_view->grab().toImage();
    return image.pixelColor(int(x), m_view->rowTop(relayIndex) + TimelineView::RowHeight / 2);
}

void TestTimelineView::drag(int fromX, int toX)
{
    const int y = m_view->rowTop(0) + 5;
    QTest::mousePress(m_view.get(), Qt::LeftButton, {}, QPoint(fromX, y));
    QMouseEvent move(QEvent::MouseMove, QPointF(toX, y), m_view->mapToGlobal(QPointF(toX, y)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_view.get(), &move);
    QTest::mouseRelease(m_view.get(), Qt::LeftButton, {}, QPoint(toX, y));
}

void TestTimelineView::bandsAndMarksAtTheirTimes()
{
    QVERIFY(m_view->following());
    QCOMPARE(m_view->xForMs(30'000), TimelineView::LabelWidth + 300.0);

    QVERIFY(isBackground(pixelAtMs(5'000, 0))); // before the first drive
    QCOMPARE(pixelAtMs(20'000, 0), TimelineView::bandColor(ilLeft, true));
    QCOMPARE(pixelAtMs(35'000, 0), TimelineView::bandColor(ilBottom, false)); // disagreed: pale
    QCOMPARE(pixelAtMs(50'000, 0), TimelineView::bandColor(ilBottom, true));
    QVERIFY(TimelineView::bandColor(ilBottom, false) != TimelineView::bandColor(ilBottom, true));
    // The wrong-input readback at 30.05 s is a red stroke at x 300.5 (columns 300 and 301).
    QCOMPARE(pixel(TimelineView::LabelWidth + 300, 0), TimelineView::feedbackMarkColor());
    QCOMPARE(pixel(TimelineView::LabelWidth + 301, 0), TimelineView::feedbackMarkColor());
    QCOMPARE(pixel(TimelineView::LabelWidth + 303, 0), TimelineView::bandColor(ilBottom, false));
    QCOMPARE(pixel(TimelineView::LabelWidth + 450, 1), TimelineView::communicationMarkColor());
    QVERIFY(isBackground(pixel(TimelineView::LabelWidth + 440, 1)));              // before its first record
    QCOMPARE(pixel(TimelineView::LabelWidth + 500, 1), QColor(0xC8, 0xC8, 0xC8)); // no input known: grey
    QVERIFY(isBackground(pixelAtMs(30'000, 2)));                                  // a switch with no history

    // A new band shows at the right edge while the view follows the time.
    m_clock->advance(5'000);
    m_health->driven(0, ilBottom, ilTop, true);
    m_clock->advance(5'000);
    QCOMPARE(pixel(TimelineView::LabelWidth + 599, 0), TimelineView::bandColor(ilTop, false));
}

void TestTimelineView::zoomAndPanChangeWhatShows()
{
    // Drag 300 px to the right: the view goes back 30 s and stops following.
    drag(TimelineView::LabelWidth + 100, TimelineView::LabelWidth + 400);
    QVERIFY(!m_view->following());
    QCOMPARE(m_view->endMs(), 30'000);
    QCOMPARE(pixel(TimelineView::LabelWidth + 550, 0), TimelineView::bandColor(ilLeft, true)); // was ilBottom
    QVERIFY(isBackground(pixel(TimelineView::LabelWidth + 50, 0)));
    m_clock->advance(10'000); // time goes on; the panned view stays where it was
    QCOMPARE(m_view->endMs(), 30'000);

    // One wheel notch up zooms in about the pointer: the time under it stays under it.
    const QPointF at(TimelineView::LabelWidth + 300, m_view->rowTop(0) + 5);
    const qint64 before = m_view->msForX(at.x());
    QWheelEvent wheel(at, m_view->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(m_view.get(), &wheel);
    QCOMPARE(m_view->spanMs(), 48'000);
    QVERIFY(qAbs(m_view->msForX(at.x()) - before) <= 100);
    // The drive at 10 s now stands at the x the mapping gives, wider than before.
    QVERIFY(isBackground(pixelAtMs(9'800, 0)));
    QCOMPARE(pixelAtMs(10'300, 0), TimelineView::bandColor(ilLeft, true));

    // Dragging back past the present follows the time again.
    drag(TimelineView::LabelWidth + 590, TimelineView::LabelWidth + 0);
    QVERIFY(m_view->following());
    QCOMPARE(m_view->endMs(), m_clock->nowMs());
}

// A day over 600 px (144 s a pixel) is drawn from the timeline's summary: the same bands and
// marks where they happened.
void TestTimelineView::wideViewShowsTheSummary()
{
    constexpr qint64 Hour = 3'600'000;
    ManualClock clock(0);
    SwitchHealth health(clock, QString());
    const auto at = [&](qint64 ms) { clock.advance(ms - clock.nowMs()); };
    health.driven(0, ilRight, ilLeft, true);
    at(50);
    health.readback(0, ReadbackResult::Confirmed);
    at(6 * Hour);
    health.readback(0, ReadbackResult::WrongInput); // a brief disagreement: a red mark
    at(6 * Hour + 500);
    health.readback(0, ReadbackResult::Confirmed);
    at(12 * Hour);
    health.driven(0, ilLeft, ilTop, true);
    at(12 * Hour + 50);
    health.readback(0, ReadbackResult::Confirmed);
    at(18 * Hour);
    health.readback(0, ReadbackResult::CommunicationError); // a black mark
    at(18 * Hour + 500);
    health.readback(0, ReadbackResult::Confirmed);
    at(20 * Hour);
    health.driven(1, ilRight, ilRight, true);
    at(20 * Hour + 50);
    health.readback(1, ReadbackResult::Confirmed);
    at(24 * Hour);

    TimelineView view(health);
    view.resize(TimelineView::LabelWidth + 600, view.rowTop(RelayCount));
    view.setView(24 * Hour, 24 * Hour);
    const QImage image = view.grab().toImage();
    const auto colour = [&](qint64 ms, int relayIndex, int dx = 0) {
        return image.pixelColor(int(view.xForMs(ms)) + dx,
                                view.rowTop(relayIndex) + TimelineView::RowHeight / 2);
    };
    QCOMPARE(colour(3 * Hour, 0), TimelineView::bandColor(ilLeft, true));
    QCOMPARE(colour(6 * Hour, 0), TimelineView::feedbackMarkColor());
    QCOMPARE(colour(6 * Hour, 0, 3), TimelineView::bandColor(ilLeft, true));
    QCOMPARE(colour(15 * Hour, 0), TimelineView::bandColor(ilTop, true));
    QCOMPARE(colour(18 * Hour, 0), TimelineView::communicationMarkColor());
    QCOMPARE(colour(21 * Hour, 0), TimelineView::bandColor(ilTop, true));
    QVERIFY(isBackground(colour(10 * Hour, 1))); // before switch 2's first record
    QCOMPARE(colour(22 * Hour, 1), TimelineView::bandColor(ilRight, true));
    QVERIFY(isBackground(colour(12 * Hour, 2)));
}

void TestTimelineView::tableShowsCountersAndResetAsks()
{
    HealthWindow window(*m_health);
    QStringList asked;
    bool answer = false;
    window.setConfirm([&](const QString &question) {
        asked << question;
        return answer;
    });
    QTableWidget *table = window.table();
    const int leftRow = 0 * 4 + (ilLeft - ilRight);
    const int bottomRow = 0 * 4 + (ilBottom - ilRight);
    QCOMPARE(table->item(leftRow, HealthWindow::OperationsColumn)->text(), QStringLiteral("1"));
    QCOMPARE(table->item(leftRow, HealthWindow::ConfirmedColumn)->text(), QStringLiteral("1"));
    QCOMPARE(table->item(bottomRow, HealthWindow::FeedbackErrorsColumn)->text(), QStringLiteral("1"));
    QCOMPARE(table->item(bottomRow, HealthWindow::InputColumn)->text(), QStringLiteral("2 (pin 12)"));

    // The table follows the counters, and the rated life set in the window is kept by them.
    m_health->driven(0, ilBottom, ilBottom, true);
    QCOMPARE(table->item(bottomRow, HealthWindow::ReDrivesColumn)->text(), QStringLiteral("1"));
    window.ratedLifeBox()->setValue(20);
    QCOMPARE(m_health->switchCounters(0).ratedLife, quint64(20));
    QCOMPARE(table->item(bottomRow, HealthWindow::LifeColumn)->text(), QStringLiteral("10.0 %"));

    QSignalSpy logged(m_health.get(), &SwitchHealth::logLine);
    QTest::mouseClick(window.resetButton(), Qt::LeftButton);
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first(),
             QStringLiteral("Reset the counters of switch 1? Its 2 operations are forgotten."));
    QCOMPARE(m_health->switchCounters(0).operations(), quint64(2)); // answered no
    QCOMPARE(logged.count(), 0);

    answer = true;
    QTest::mouseClick(window.resetButton(), Qt::LeftButton);
    QCOMPARE(m_health->switchCounters(0).operations(), quint64(0));
    QCOMPARE(table->item(leftRow, HealthWindow::OperationsColumn)->text(), QStringLiteral("0"));
    QCOMPARE(logged.count(), 1);
}

QTEST_MAIN(TestTimelineView)
#include "tst_timelineview.moc"
