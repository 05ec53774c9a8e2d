#include "relay/relayfigure.h"
#include "relayview/tarrowitem.h"
#include "relayview/trelayframe.h"

#include <QApplication>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLinearGradient>
#include <QPropertyAnimation>
#include <QTest>
#include <QtMath>

#include <algorithm>
#include <memory>

Q_DECLARE_METATYPE(TLine)

namespace {

// Points of relay index 0 (placed at x 30) in panel pixels, where a fully covered pixel of each
// lead lies: the leads are vertical, 2 (3 when hovered) wide, at x = 30 + the label's right end.
const QPoint RightLead(239, 170);
const QPoint BottomLead(134, 170);
const QPoint LeftLead(169, 170);
const QPoint TopLead(204, 150);
// The arrow's pivot, the body centre (174.7107, 201.7107) of the frame.
const QPointF Pivot(204.7107, 201.7107);

const QRgb Black = 0xFF000000;
const QRgb Green = 0xFF008000;
const QRgb Blue = 0xFF0000FF;
const QRgb DarkRed = 0xFF8B0000;

// Five frames on a white view, placed and drawn as on the relay panel.
struct Panel {
    std::array<RelayState, RelayCount> states;
    QGraphicsScene scene{0, 0, 1093, 427};
    QGraphicsView view{&scene};
    std::array<TRelayFrame *, RelayCount> frames{};

    Panel()
    {
        view.setFrameShape(QFrame::NoFrame);
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setAlignment(Qt::AlignLeft | Qt::AlignTop);
        view.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        view.setBackgroundBrush(Qt::white);
        view.resize(1093, 427);
        for (int r = 0; r < RelayCount; ++r) {
            states[size_t(r)] = RelayState::forRelay(r);
            auto *frame = new TRelayFrame(&states[size_t(r)]);
            scene.addItem(frame);
            frame->setPos(frameX(r), 0);
            frame->InitFrame();
            frames[size_t(r)] = frame;
        }
        view.show();
    }

    RelayState &state0() { return states[0]; }
    QImage grab()
    {
        QCoreApplication::processEvents();
        return view.viewport()->grab().toImage();
    }
};

QString argb(QRgb c)
{
    return QStringLiteral("#%1").arg(c, 8, 16, QLatin1Char('0'));
}

QString argb(const QImage &image, QPoint p)
{
    return argb(image.pixel(p));
}

// A pixel inside the arrow head for an arrow turned by `angle` (20 from the pivot along the
// arrow, 3 to its side), and the pixel mirrored through the pivot, where no arrow is.
QPoint arrowProbe(double angle, bool behind)
{
    const double a = qDegreesToRadians(angle);
    // Unturned, the arrow points left; a positive angle turns it clockwise on screen.
    const QPointF dir(-std::cos(a), -std::sin(a));
    const QPointF side(-dir.y(), dir.x());
    const QPointF p = Pivot + (behind ? -20.0 : 20.0) * dir + 3.0 * side;
    return {qFloor(p.x()), qFloor(p.y())};
}

} // namespace

class TestRelayFrame : public QObject {
    Q_OBJECT

private slots:
    void init();
    void inputColours_data();
    void inputColours();
    void bodyBoxAndShadow();
    void arrowColourAndDirection_data();
    void arrowColourAndDirection();
    void arrowBeforeFirstTurnPointsLeftInDarkRed();
    void turnWithoutAnimationIsImmediate();
    void animatedTurn_data();
    void animatedTurn();
    void animatedTurnIsPainted();
    void newTurnEndsRunningTurnAtItsTarget();
    void turnToCurrentAngleStaysPut();
    void cachedPictureMatchesFullPaint_data();
    void cachedPictureMatchesFullPaint();

private:
    std::unique_ptr<Panel> m_panel;
};

void TestRelayFrame::init()
{
    m_panel = std::make_unique<Panel>();
    QVERIFY(QTest::qWaitForWindowExposed(&m_panel->view));
}

void TestRelayFrame::inputColours_data()
{
    QTest::addColumn<TLine>("selected");
    QTest::addColumn<TLine>("hovering");
    // Lead colours of ilRight, ilBottom, ilLeft, ilTop.
    QTest::addColumn<QList<QRgb>>("leads");
    QTest::newRow("right selected") << ilRight << ilNone << QList<QRgb>{Green, Black, Black, Black};
    QTest::newRow("bottom selected, left hovered")
        << ilBottom << ilLeft << QList<QRgb>{Black, Green, Blue, Black};
    QTest::newRow("the pointer wins over the selection")
        << ilTop << ilTop << QList<QRgb>{Black, Black, Black, Blue};
    QTest::newRow("nothing selected") << ilNone << ilNone << QList<QRgb>{Black, Black, Black, Black};
    QTest::newRow("error position selected") << ilError << ilNone << QList<QRgb>{Black, Black, Black, Black};
}

void TestRelayFrame::inputColours()
{
    QFETCH(TLine, selected);
    QFETCH(TLine, hovering);
    QFETCH(QList<QRgb>, leads);
    m_panel->state0().SelPosition = selected;
    m_panel->frames[0]->lHovering = hovering;
    m_panel->frames[0]->update();
    const QImage image = m_panel->grab();
    const QList<QPoint> at{RightLead, BottomLead, LeftLead, TopLead};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(argb(image, at[i]), argb(leads[i]));
    // The output's lead (toward the body centre, 45 degrees) is green in every case.
    QCOMPARE(argb(image, QPoint(30 + 200, 227)), argb(Green));

    // The pointer leaving a selected pin gives it back its green.
    if (hovering != ilNone && hovering == selected) {
        m_panel->frames[0]->lHovering = ilNone;
        m_panel->frames[0]->update();
        QCOMPARE(argb(m_panel->grab(), TopLead), argb(Green));
    }
}

void TestRelayFrame::bodyBoxAndShadow()
{
    const QImage image = m_panel->grab();
    // The body box: 109 x 109 centred on the body centre, white at the top to light steel blue.
    const QGraphicsRectItem *box = m_panel->frames[0]->Rectangle1;
    QCOMPARE(QString::number(box->pos().x(), 'f', 4), QStringLiteral("120.2107"));
    QCOMPARE(QString::number(box->pos().y(), 'f', 4), QStringLiteral("147.2107"));
    QVERIFY(qAbs(box->rect().width() - 109) < 1e-3 && qAbs(box->rect().height() - 109) < 1e-3);
    const QColor top = image.pixelColor(160, 149);
    const QColor bottom = image.pixelColor(160, 254);
    QVERIFY2(top.red() > 245 && top.blue() > 245, qPrintable(top.name()));
    QVERIFY2(qAbs(bottom.red() - 0xB0) < 8 && qAbs(bottom.green() - 0xC4) < 8 &&
                 qAbs(bottom.blue() - 0xDE) < 8,
             qPrintable(bottom.name()));

    // Shadow strips at 20 % black; where they overlap, at the box's bottom-right corner, 36 %.
    const int rightStrip = image.pixelColor(261, 220).red();
    const int bottomStrip = image.pixelColor(200, 259).red();
    const int corner = image.pixelColor(260, 260).red();
    QVERIFY2(qAbs(rightStrip - 204) <= 2, qPrintable(QString::number(rightStrip)));
    QVERIFY2(qAbs(bottomStrip - 204) <= 2, qPrintable(QString::number(bottomStrip)));
    QVERIFY2(qAbs(corner - 163) <= 2, qPrintable(QString::number(corner)));
    // Past the strips the window is white again.
    QCOMPARE(argb(image, QPoint(266, 220)), argb(0xFFFFFFFF));
}

void TestRelayFrame::arrowColourAndDirection_data()
{
    QTest::addColumn<TLine>("actual");
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<double>("angle");
    QTest::newRow("left, confirmed") << ilLeft << true << 0.0;
    QTest::newRow("top, confirmed") << ilTop << true << 90.0;
    QTest::newRow("right, confirmed") << ilRight << true << 180.0;
    QTest::newRow("bottom, confirmed") << ilBottom << true << 270.0;
    QTest::newRow("bottom, not confirmed") << ilBottom << false << 270.0;
    QTest::newRow("none: up and right") << ilNone << false << 135.0;
    QTest::newRow("center: down and right") << ilCenter << false << 225.0;
    QTest::newRow("error: up and left") << ilError << false << 45.0;
}

void TestRelayFrame::arrowColourAndDirection()
{
    QFETCH(TLine, actual);
    QFETCH(bool, confirmed);
    QFETCH(double, angle);
    m_panel->state0().ActualPosition = actual;
    m_panel->state0().bReadbackCorrectly = confirmed;
    m_panel->frames[0]->doDrawArrow();
    QCOMPARE(m_panel->frames[0]->PaintBox1->rotation(), angle);

    const QImage image = m_panel->grab();
    const QRgb colour = confirmed ? Green : DarkRed;
    QCOMPARE(argb(image, arrowProbe(angle, false)), argb(colour));
    QVERIFY(image.pixel(arrowProbe(angle, true)) != colour);
}

void TestRelayFrame::arrowBeforeFirstTurnPointsLeftInDarkRed()
{
    const QImage image = m_panel->grab();
    QCOMPARE(m_panel->frames[0]->PaintBox1->rotation(), 0.0);
    QCOMPARE(argb(image, arrowProbe(0, false)), argb(DarkRed));
    // Once the readback confirms, the same arrow is green at the next paint.
    m_panel->state0().bReadbackCorrectly = true;
    m_panel->frames[0]->update();
    QCOMPARE(argb(m_panel->grab(), arrowProbe(0, false)), argb(Green));
}

void TestRelayFrame::turnWithoutAnimationIsImmediate()
{
    TRelayFrame *frame = m_panel->frames[2];
    frame->setAnimatedQuery([] { return false; });
    m_panel->states[size_t(frame->RelayIndex())].ActualPosition = ilTop;
    frame->doDrawArrow();
    QCOMPARE(frame->PaintBox1->rotation(), 90.0);
    QVERIFY(!frame->turnAnimation());
}

void TestRelayFrame::animatedTurn_data()
{
    QTest::addColumn<TLine>("from");
    QTest::addColumn<TLine>("to");
    QTest::addColumn<QList<int>>("times");     // ms into the 500 ms turn
    QTest::addColumn<QList<double>>("angles"); // start + (target - start) * f(t), f in-and-out quadratic
    // 270 -> 0 runs back through 180 and 90, three quarters of a turn counter-clockwise.
    QTest::newRow("bottom to left") << ilBottom << ilLeft << QList<int>{0, 125, 250, 375, 450}
                                    << QList<double>{270, 236.25, 135, 33.75, 5.4};
    QTest::newRow("left to bottom") << ilLeft << ilBottom << QList<int>{125, 250, 375}
                                    << QList<double>{33.75, 135, 236.25};
    QTest::newRow("right to top") << ilRight << ilTop << QList<int>{50, 250} << QList<double>{178.2, 135};
}

void TestRelayFrame::animatedTurn()
{
    QFETCH(TLine, from);
    QFETCH(TLine, to);
    QFETCH(QList<int>, times);
    QFETCH(QList<double>, angles);
    TRelayFrame *frame = m_panel->frames[1];
    m_panel->states[size_t(frame->RelayIndex())].ActualPosition = from;
    frame->doDrawArrow();
    frame->setAnimatedQuery([] { return true; });
    m_panel->states[size_t(frame->RelayIndex())].ActualPosition = to;
    frame->doDrawArrow();

    QVariantAnimation *turn = frame->turnAnimation();
    QVERIFY(turn);
    QCOMPARE(turn->duration(), 500);
    for (int i = 0; i < times.size(); ++i) {
        turn->setCurrentTime(times[i]);
        QVERIFY2(qAbs(frame->PaintBox1->rotation() - angles[i]) < 1e-3,
                 qPrintable(QStringLiteral("%1 ms: %2").arg(times[i]).arg(frame->PaintBox1->rotation())));
    }
    QPointer<QVariantAnimation> watch = turn;
    turn->setCurrentTime(500);
    QCOMPARE(frame->PaintBox1->rotation(), ArrowAngles[to]);
    QVERIFY(!frame->turnAnimation());
    // A finished turn is discarded.
    QTRY_VERIFY(watch.isNull());
}

void TestRelayFrame::animatedTurnIsPainted()
{
    TRelayFrame *frame = m_panel->frames[0];
    m_panel->states[size_t(frame->RelayIndex())].ActualPosition = ilBottom;
    frame->doDrawArrow();
    frame->setAnimatedQuery([] { return true; });
    m_panel->states[size_t(frame->RelayIndex())].ActualPosition = ilLeft;
    frame->doDrawArrow();
    // Halfway through 270 -> 0 the arrow stands at 135: up and right, not down and left.
    frame->turnAnimation()->setCurrentTime(250);
    const QImage image = m_panel->grab();
    QCOMPARE(argb(image, arrowProbe(135, false)), argb(DarkRed));
    QVERIFY(image.pixel(arrowProbe(315, false)) != DarkRed);
}

void TestRelayFrame::newTurnEndsRunningTurnAtItsTarget()
{
    TRelayFrame *frame = m_panel->frames[3];
    frame->setAnimatedQuery([] { return true; });
    m_panel->states[size_t(frame->RelayIndex())].ActualPosition = ilRight; // 0 -> 180
    frame->doDrawArrow();
    QVariantAnimation *first = frame->turnAnimation();
    first->setCurrentTime(125);
    QCOMPARE(frame->PaintBox1->rotation(), 22.5);

    m_panel->states[size_t(frame->RelayIndex())].ActualPosition =
        ilTop; // the arrow jumps to 180, then turns to 90
    frame->doDrawArrow();
    QVariantAnimation *second = frame->turnAnimation();
    QVERIFY(second && second != first);
    QCOMPARE(frame->PaintBox1->rotation(), 180.0);
    QCOMPARE(second->startValue().toDouble(), 180.0);
    second->setCurrentTime(250);
    QCOMPARE(frame->PaintBox1->rotation(), 135.0);
    second->setCurrentTime(500);
    QCOMPARE(frame->PaintBox1->rotation(), 90.0);
}

void TestRelayFrame::turnToCurrentAngleStaysPut()
{
    TRelayFrame *frame = m_panel->frames[4];
    frame->setAnimatedQuery([] { return true; });
    m_panel->states[size_t(frame->RelayIndex())].ActualPosition = ilLeft; // already at 0
    frame->doDrawArrow();
    // No turn is started: it would repaint for half a second without moving anything.
    QVERIFY(!frame->turnAnimation());
    QCOMPARE(frame->PaintBox1->rotation(), 0.0);
}

// The frames draw their leads and pins from a pixmap made at the screen's scale; the picture is
// the one a full paint gives, at scale 1 and on a screen of device pixel ratio 2, and the pixmap
// follows a change of selection and hover mark.
void TestRelayFrame::cachedPictureMatchesFullPaint_data()
{
    QTest::addColumn<qreal>("scale");
    QTest::newRow("scale 1") << 1.0;
    QTest::newRow("scale 2") << 2.0;
}

void TestRelayFrame::cachedPictureMatchesFullPaint()
{
    QFETCH(qreal, scale);
    const auto render = [&] {
        QImage image(m_panel->view.viewport()->size() * scale, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        image.fill(Qt::white);
        m_panel->view.viewport()->render(&image);
        return image;
    };
    const auto compare = [&](const char *step) {
        const QImage cached = render();
        TRelayFrame::setFullRepaint(true);
        const QImage full = render();
        TRelayFrame::setFullRepaint(false);
        QCOMPARE(cached.size(), full.size());
        int worst = 0;
        for (int y = 0; y < full.height(); ++y) {
            for (int x = 0; x < full.width(); ++x) {
                const QRgb a = cached.pixel(x, y);
                const QRgb b = full.pixel(x, y);
                worst = std::max(
                    {worst, qAbs(qRed(a) - qRed(b)), qAbs(qGreen(a) - qGreen(b)), qAbs(qBlue(a) - qBlue(b))});
            }
        }
        QVERIFY2(worst <= 1, qPrintable(QStringLiteral("%1: a channel differs by %2").arg(step).arg(worst)));
    };
    compare("designed");
    for (int r = 0; r < RelayCount; ++r) {
        m_panel->states[size_t(r)].SelPosition = InputLines[size_t(r % 4)];
        m_panel->frames[size_t(r)]->lHovering = InputLines[size_t((r + 1) % 4)];
        m_panel->states[size_t(r)].ActualPosition = InputLines[size_t(r % 4)];
        m_panel->states[size_t(r)].bReadbackCorrectly = r % 2 == 0;
        m_panel->frames[size_t(r)]->doDrawArrow();
    }
    compare("selected and hovered");
    m_panel->frames[0]->lHovering = ilNone;
    compare("hover mark gone");
}

QTEST_MAIN(TestRelayFrame)
#include "tst_relayframe.moc"
