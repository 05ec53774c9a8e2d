#include "app/trelaypanel.h"
#include "app/tvarnelform.h"
#include "hardware/manualclock.h"
#include "hardware/simulatedcard.h"
#include "hardware/switchcontroller.h"
#include "relayview/tarrowitem.h"
#include "relayview/trelayframe.h"
#include "support/paintrecorder.h"
#include "support/settle.h"
#include "support/shownwindow.h"
#include "support/simulatedwindow.h"
#include "support/windowprobe.h"
#include "unit/switchunit.h"

#include <QApplication>
#include <QPaintEvent>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <memory>

// What a readback tick paints in the shown main window: nothing when nothing it shows changed,
// the changed frame's area when one did.
class TestRepaints : public QObject, private SimulatedWindow {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void unchangedTickPaintsNothing();
    void changedSwitchRepaintsItsFrameOnly();
    void paintsDuringAPulse();

private:
    // Lets the window paint what is pending: returns once an event posted now behind the window's
    // update requests (posted at low priority, and painted when delivered) has been delivered.
    static void settle();
    // The relay panel on screen as the old full repaint draws it, every frame from scratch.
    QImage wholeRepaint() const;
    // The largest difference of one colour channel between two pictures of one size.
    static int largestDifference(const QImage &a, const QImage &b);
    SwitchController &controller() { return m_form->unit().controller(); }
};

void TestRepaints::settle()
{
    settlePostedEvents();
}

void TestRepaints::init()
{
    QVERIFY(openWindow());
    // The first tick confirms the switches found at start-up: every arrow turns green.
    controller().ReadbackTimerTimer();
    settle();
}

void TestRepaints::cleanup()
{
    closeWindow();
}

QImage TestRepaints::wholeRepaint() const
{
    QWidget *viewport = probe(*m_form).RelayPanel()->viewport();
    TRelayFrame::setFullRepaint(true);
    viewport->repaint();
    const QImage image = shownOnScreen(viewport);
    TRelayFrame::setFullRepaint(false);
    viewport->repaint();
    return image;
}

int TestRepaints::largestDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return 256;
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q))});
        }
    }
    return largest;
}

void TestRepaints::unchangedTickPaintsNothing()
{
    PaintRecorder recorder(m_form.get());
    for (int i = 0; i < 3; ++i) {
        controller().ReadbackTimerTimer();
        settle();
    }
    QVERIFY2(recorder.paints.isEmpty(), qPrintable(recorder.describe()));

    // The same ticks with the old full repaint paint the window every time.
    TRelayFrame::setFullRepaint(true);
    controller().ReadbackTimerTimer();
    settle();
    TRelayFrame::setFullRepaint(false);
    QVERIFY(!recorder.paints.isEmpty());
}

// Switch 2 is driven to its top input: the leads turn colour at the click, the arrow turns at the
// readback. Only the viewport paints, and only around the two leads and the arrow (the window
// system may join their areas into the box around them): not the rest of the frame, not its
// neighbours.
void TestRepaints::changedSwitchRepaintsItsFrameOnly()
{
    TRelayFrame *frame = probe(*m_form).Relays()[2];
    const TLine before = frame->state().SelPosition;
    QVERIFY(before != ilTop);
    // The view pads the area of an anti-aliased item by two pixels, on whole pixels.
    const auto onPanel = [&](const QRectF &sceneRect) {
        return probe(*m_form).RelayPanel()->viewportTransform().mapRect(sceneRect).toAlignedRect().adjusted(
            -2, -2, 2, 2);
    };
    QRegion allowed = QRegion(onPanel(frame->mapRectToScene(frame->figureArea(before)))) +
                      onPanel(frame->mapRectToScene(frame->figureArea(ilTop))) +
                      onPanel(frame->PaintBox1->sceneBoundingRect());
    PaintRecorder recorder(m_form.get());

    controller().doSelectInput(2, ilTop);
    settle();
    QVERIFY2(!recorder.paints.isEmpty(), "the new selection is not shown");
    controller().ReadbackTimerTimer();
    settle();

    QCOMPARE(frame->PaintBox1->rotation(), 90.0);
    QVERIFY(frame->state().bReadbackCorrectly);
    allowed += onPanel(frame->PaintBox1->sceneBoundingRect());
    const QRect frameArea = onPanel(frame->sceneBoundingRect());
    for (const PaintRecorder::Paint &p : std::as_const(recorder.paints)) {
        QVERIFY2(p.name == QLatin1String("RelayPanel") &&
                     allowed.boundingRect().contains(p.region.boundingRect()),
                 qPrintable(recorder.describe()));
    }
    // Well inside the frame: a lead and the arrow are a fraction of it.
    QRegion painted;
    for (const PaintRecorder::Paint &p : std::as_const(recorder.paints))
        painted += p.region;
    qint64 paintedPixels = 0;
    for (const QRect &r : painted)
        paintedPixels += qint64(r.width()) * r.height();
    QVERIFY2(paintedPixels < qint64(frameArea.width()) * frameArea.height() / 2,
             qPrintable(recorder.describe()));
    // What was not painted again still shows what it should. A cached picture blended on the
    // panel rounds a few edge pixels one level apart from drawing them there; anything left
    // unpainted differs by far more.
    const QImage shown = shownOnScreen(probe(*m_form).RelayPanel()->viewport());
    const int difference = largestDifference(shown, wholeRepaint());
    QVERIFY2(difference <= 1, qPrintable(QString::number(difference)));

    // The arrow's colour alone: the arrow's area (its turned box, whole pixels and the view's
    // padding of two around it), inside the frame.
    recorder.paints.clear();
    emit controller().confirmationsLost(); // as a tick without a card tells the unit
    frame->refresh();
    settle();
    QCOMPARE(recorder.paints.size(), 1);
    const QRect arrow = probe(*m_form)
                            .RelayPanel()
                            ->mapFromScene(frame->PaintBox1->sceneBoundingRect())
                            .boundingRect()
                            .adjusted(-3, -3, 3, 3);
    QVERIFY2(arrow.contains(recorder.paints.first().region.boundingRect()), qPrintable(recorder.describe()));
    const int arrowDifference =
        largestDifference(shownOnScreen(probe(*m_form).RelayPanel()->viewport()), wholeRepaint());
    QVERIFY2(arrowDifference <= 1, qPrintable(QString::number(arrowDifference)));
}

// A selection in pulse mode, its coil held on by a clock that holds the pulse's timed calls:
// the relay panel paints the new selection while the coil is still energised, where it once
// painted nothing until the pulse and the wait after it had passed.
void TestRepaints::paintsDuringAPulse()
{
    QVERIFY(m_form->unit().options().bPulseRelays);
    const int coil = m_form->unit().relay(2).RelayPosition[ilTop].ControlBit;
    m_clock->holdTimedCalls(true);
    PaintRecorder recorder(m_form.get());

    m_form->unit().selectInput(2, ilTop);
    QVERIFY2(m_card->coilEnergised(coil), "the selection returned after its pulse");
    const auto panelPainted = [&recorder] {
        return std::any_of(
            recorder.paints.cbegin(), recorder.paints.cend(),
            [](const PaintRecorder::Paint &p) { return p.name == QLatin1String("RelayPanel"); });
    };
    QTRY_VERIFY(panelPainted());
    QVERIFY(m_card->coilEnergised(coil));

    m_clock->advance(SwitchController::PulseMs + SwitchController::AfterPulseMs);
    QVERIFY(!m_card->coilEnergised(coil));
    QCOMPARE(m_card->coilSafetyViolations(), QStringList());
}

QTEST_MAIN(TestRepaints)
#include "tst_repaints.moc"
