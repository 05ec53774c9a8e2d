#include "app/trelaypanel.h"
#include "app/tvarnelform.h"
#include "hardware/manualclock.h"
#include "hardware/simulatedcard.h"
#include "hardware/switchcontroller.h"
#include "relayview/tarrowitem.h"
#include "relayview/trelayframe.h"
#include "support/shownwindow.h"
#include "support/simulatedwindow.h"
#include "support/windowprobe.h"
#include "unit/switchunit.h"

#include <QApplication>
#include <QFrame>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QWindow>

#include <memory>

Q_DECLARE_METATYPE(TLine)

namespace {

// Counts the paints of a widget.
class PaintCounter final : public QObject {
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

struct Selection {
    int relay;
    TLine line;
    friend bool operator==(const Selection &, const Selection &) = default;
};

QString describe(const QList<Selection> &calls)
{
    QStringList parts;
    for (const Selection &s : calls)
        parts << QStringLiteral("%1:%2").arg(s.relay).arg(int(s.line));
    return parts.join(QLatin1Char(' '));
}

} // namespace

// The pointer over the main window: presses select, moves mark the pin under the pointer.
class TestRelayPointer : public QObject, private SimulatedWindow {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void pressSelects_data();
    void pressSelects();
    void pressOnSelectedPinSelectsAgain();
    void doubleClickSelectsTwice();
    void moveMarksAcrossFrames_data();
    void moveMarksAcrossFrames();
    void everyMoveRepaints();
    void hoveredPinIsPaintedBlue();
    void clickTurnsArrowGreenAtClickedInput();
    void arrowWithoutCardIsUnconfirmed();
    void quickMoveOffThePinsLeavesNoMark_data();
    void quickMoveOffThePinsLeavesNoMark();
    void moveOverWindowItselfClearsMarks();

private:
    QWidget *viewport() const { return probe(*m_form).RelayPanel()->viewport(); }
    QList<TLine> hovering() const;
    // Presses are recorded instead of driving the card.
    void recordSelections();

    QList<Selection> m_calls;
};

void TestRelayPointer::init()
{
    m_calls.clear();
    // A simulated unit, all five switches at their right input, on a clock that moves only when
    // slept on: a pulsed selection's 150 ms cost nothing.
    QVERIFY(openWindow());
}

void TestRelayPointer::cleanup()
{
    closeWindow();
}

void TestRelayPointer::recordSelections()
{
    for (TRelayFrame *frame : probe(*m_form).Relays())
        frame->setSelectFunction([this](int relay, TLine line) { m_calls.append({relay, line}); });
}

QList<TLine> TestRelayPointer::hovering() const
{
    QList<TLine> marks;
    for (const TRelayFrame *frame : probe(*m_form).Relays())
        marks << frame->lHovering;
    return marks;
}

void TestRelayPointer::pressSelects_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QPoint>("at"); // relay-panel pixels
    QTest::addColumn<QString>("selected");
    // Relay index 0 stands at x 30; its right pin covers x 137..157, y 29..49, right and bottom
    // edges excluded.
    QTest::newRow("right pin, top-left corner") << int(Qt::LeftButton) << QPoint(137, 29) << "0:1";
    QTest::newRow("right pin, right edge") << int(Qt::LeftButton) << QPoint(157, 40) << "";
    QTest::newRow("right pin, bottom edge") << int(Qt::LeftButton) << QPoint(140, 49) << "";
    QTest::newRow("right button selects too") << int(Qt::RightButton) << QPoint(137, 29) << "0:1";
    QTest::newRow("middle button selects too") << int(Qt::MiddleButton) << QPoint(77, 39) << "0:3";
    QTest::newRow("left pin of relay 0") << int(Qt::LeftButton) << QPoint(77, 39) << "0:3";
    QTest::newRow("bottom pin of relay 4") << int(Qt::LeftButton) << QPoint(4 * 180 + 30 + 10, 39) << "4:2";
    QTest::newRow("between pins") << int(Qt::LeftButton) << QPoint(60, 39) << "";
    QTest::newRow("output pin") << int(Qt::LeftButton) << QPoint(30 + 303, 330) << "";
}

void TestRelayPointer::pressSelects()
{
    QFETCH(int, button);
    QFETCH(QPoint, at);
    QFETCH(QString, selected);
    recordSelections();
    QTest::mouseClick(viewport(), Qt::MouseButton(button), {}, at);
    QCOMPARE(describe(m_calls), selected);
}

void TestRelayPointer::pressOnSelectedPinSelectsAgain()
{
    QCOMPARE(probe(*m_form).Relays()[2]->state().SelPosition, ilRight);
    recordSelections();
    const QPoint rightPinOfRelay2(2 * 180 + 30 + 117, 39);
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, rightPinOfRelay2);
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, rightPinOfRelay2, 1000);
    QCOMPARE(describe(m_calls), QStringLiteral("2:1 2:1"));
}

// Each press selects once: a double-click as the window system delivers it (press, release,
// press with a double-click event after it, release), and a double-click event that comes alone.
void TestRelayPointer::doubleClickSelectsTwice()
{
    recordSelections();
    const QPoint leftPinOfRelay1(180 + 77, 39);
    QWindow *window = m_form->windowHandle();
    const QPoint inWindow = viewport()->mapTo(m_form.get(), leftPinOfRelay1);
    QTest::mouseDClick(window, Qt::LeftButton, {}, inWindow);
    QCOMPARE(describe(m_calls), QStringLiteral("1:3 1:3"));

    m_calls.clear();
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, leftPinOfRelay1);
    QTest::mouseDClick(viewport(), Qt::LeftButton, {}, leftPinOfRelay1);
    // Sent to a widget, the double-click event comes without its release.
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, leftPinOfRelay1);
    QCOMPARE(describe(m_calls), QStringLiteral("1:3 1:3"));
}

void TestRelayPointer::moveMarksAcrossFrames_data()
{
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QList<TLine>>("after"); // the marks were ilTop on every frame before the move
    QTest::newRow("pin of relay 1: only it is marked")
        << QPoint(210 + 2, 29) << QList<TLine>{ilNone, ilBottom, ilNone, ilNone, ilNone};
    QTest::newRow("pin of relay 0") << QPoint(137, 48)
                                    << QList<TLine>{ilRight, ilNone, ilNone, ilNone, ilNone};
    QTest::newRow("no pin: all cleared") << QPoint(500, 200) << QList<TLine>(RelayCount, ilNone);
    QTest::newRow("right edge of a pin is off it") << QPoint(157, 40) << QList<TLine>(RelayCount, ilNone);
}

void TestRelayPointer::moveMarksAcrossFrames()
{
    QFETCH(QPoint, at);
    QFETCH(QList<TLine>, after);
    for (TRelayFrame *frame : probe(*m_form).Relays())
        frame->lHovering = ilTop;
    QTest::mouseMove(viewport(), at);
    QCOMPARE(hovering(), after);
    QCOMPARE(probe(*m_form).Relays()[0]->state().SelPosition, ilRight); // a move selects nothing
}

void TestRelayPointer::everyMoveRepaints()
{
    // The handler is called directly: a real cursor move may bring paints of its own.
    // The readback's own repaints (every 500 ms) are held off, and the paints of showing the
    // window are done.
    m_form->unit().controller().blockSignals(true);
    QTest::qWait(20);
    PaintCounter counter(viewport());
    probe(*m_form).RelayPanelMouseMove(QPointF(500, 200)); // no pin, no mark changes
    QTRY_VERIFY(counter.paints > 0);
    const int before = counter.paints;
    probe(*m_form).RelayPanelMouseMove(QPointF(500, 200));
    QTRY_VERIFY(counter.paints > before);
}

void TestRelayPointer::hoveredPinIsPaintedBlue()
{
    // The lead of relay 0's left input, a vertical line at x 169.7.
    const QPoint leftLead(169, 170);
    QTest::mouseMove(viewport(), QPoint(77, 39));
    QCOMPARE(probe(*m_form).Relays()[0]->lHovering, ilLeft);
    QCOMPARE(viewport()->grab().toImage().pixelColor(leftLead), QColor(0xFF0000FF));
    QTest::mouseMove(viewport(), QPoint(60, 39));
    QCOMPARE(viewport()->grab().toImage().pixelColor(leftLead), QColor(0xFF000000));
}

void TestRelayPointer::clickTurnsArrowGreenAtClickedInput()
{
    TRelayFrame *frame = probe(*m_form).Relays()[0];
    QTRY_VERIFY(frame->state().bReadbackCorrectly); // at its right input since start-up
    // Relay 0's left input, connector 13: the arrow stays until the readback 50 ms later finds
    // the switch there, then points left in green.
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, QPoint(77, 39));
    QCOMPARE(frame->state().SelPosition, ilLeft);
    QTRY_COMPARE(frame->state().ActualPosition, ilLeft);
    QVERIFY(frame->state().bReadbackCorrectly);
    QCOMPARE(frame->PaintBox1->rotation(), 0.0);
    // Inside the arrow head, 20 left of the body centre (204.7, 201.7) and 3 above the axis; the
    // lead of the newly selected input is green.
    const QImage image = viewport()->grab().toImage();
    QCOMPARE(image.pixelColor(184, 198), QColor(0xFF008000));
    QCOMPARE(image.pixelColor(169, 170), QColor(0xFF008000));
    QCOMPARE(image.pixelColor(239, 170), QColor(0xFF000000)); // the right input's lead
}

// Unplugged, the card confirms nothing: a click moves the selection while the arrow keeps its
// direction (the switch did not move) in the unconfirmed colour; green only once a read confirms.
void TestRelayPointer::arrowWithoutCardIsUnconfirmed()
{
    TRelayFrame *frame = probe(*m_form).Relays()[0];
    QTRY_VERIFY(frame->state().bReadbackCorrectly); // at its right input since start-up
    // Inside the arrow head pointing right: 20 right of the body centre (204.7, 201.7), 3 below.
    const QPoint rightArrowHead(224, 204);
    const auto arrowColour = [&] { return viewport()->grab().toImage().pixelColor(rightArrowHead); };
    QCOMPARE(arrowColour(), QColor(0xFF008000));

    m_card->setAttached(false);
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, QPoint(77, 39)); // left input
    QCOMPARE(frame->state().SelPosition, ilLeft);
    QTRY_COMPARE(m_form->unit().controller().statusBar().error,
                 QStringLiteral("Communications Error | Device not found"));
    QCOMPARE(frame->PaintBox1->rotation(), 180.0);
    QCOMPARE(arrowColour(), QColor(0xFF8B0000));
    // The switches left alone are unconfirmed as well: nothing reads them.
    QVERIFY(!probe(*m_form).Relays()[3]->state().bReadbackCorrectly);

    // Back, the card reads the switch still at its right input: selected again, it is confirmed.
    m_card->setAttached(true);
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, QPoint(137, 29));
    QTRY_VERIFY(frame->state().bReadbackCorrectly);
    QCOMPARE(frame->PaintBox1->rotation(), 180.0);
    QCOMPARE(arrowColour(), QColor(0xFF008000));
    QTRY_VERIFY(probe(*m_form).Relays()[3]->state().bReadbackCorrectly);
}

void TestRelayPointer::quickMoveOffThePinsLeavesNoMark_data()
{
    QTest::addColumn<QString>("onto");
    QTest::newRow("a label of relay 0") << "label";
    QTest::newRow("the error panel") << "error panel";
    QTest::newRow("the status bar") << "status bar";
    QTest::newRow("the header") << "header";
    QTest::newRow("the debug panel") << "debug panel";
}

// A quick sweep lands one move on each of four pins, right to left, and the next move lands off
// the pins in one step: inside the relay panel, or outside it over a child that keeps its moves.
void TestRelayPointer::quickMoveOffThePinsLeavesNoMark()
{
    QFETCH(QString, onto);
    if (onto == QLatin1String("debug panel")) {
        probe(*m_form).DebugDetailsButtonClick();
        QTRY_VERIFY(probe(*m_form).DebugPanel()->isVisible());
    }
    for (int r = 3; r >= 0; --r) {
        const QPoint leftPin(r * 180 + 77, 39);
        QTest::mouseMove(viewport(), leftPin);
        QCOMPARE(probe(*m_form).Relays()[size_t(r)]->lHovering, ilLeft);
    }
    QCOMPARE(hovering(), (QList<TLine>{ilLeft, ilNone, ilNone, ilNone, ilNone}));

    if (onto == QLatin1String("label")) // the middle of relay 0's right label, which takes the pointer
        QTest::mouseMove(viewport(), QPoint(209, 90));
    else if (onto == QLatin1String("error panel"))
        QTest::mouseMove(viewport(), QPoint(500, 360));
    else if (onto == QLatin1String("status bar"))
        QTest::mouseMove(probe(*m_form).StatusBar1(), QPoint(500, 11));
    else if (onto == QLatin1String("header"))
        QTest::mouseMove(probe(*m_form).HeaderPanel(), QPoint(600, 40));
    else
        QTest::mouseMove(probe(*m_form).DebugPanel(), QPoint(500, 10));
    QCOMPARE(hovering(), QList<TLine>(RelayCount, ilNone));
    QCOMPARE(viewport()->grab().toImage().pixelColor(169, 170), QColor(0xFF000000)); // relay 0's left lead
}

void TestRelayPointer::moveOverWindowItselfClearsMarks()
{
    QTest::mouseMove(viewport(), QPoint(137, 29));
    probe(*m_form).Relays()[3]->lHovering = ilLeft;
    QCOMPARE(hovering(), (QList<TLine>{ilRight, ilNone, ilNone, ilLeft, ilNone}));

    // The window's own move event, over no child that takes the pointer, clears every mark and
    // repaints.
    PaintCounter counter(viewport());
    const QPointF at(600, 30);
    QMouseEvent move(QEvent::MouseMove, at, m_form->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(m_form.get(), &move);
    QCOMPARE(hovering(), QList<TLine>(RelayCount, ilNone));
    QTRY_VERIFY(counter.paints > 0);
}

QTEST_MAIN(TestRelayPointer)
#include "tst_relaypointer.moc"
