/*
 * Checks the coordinates worked out for painting a relay and the lookup of the input pin under a
 * point, without drawing anything. One constant RelayLayout, computed from the designed labels,
 * feeds the body, lead, contact and hit tests, so they can run in any order. The places()
 * overloads turn points, rectangles and segments into text, which makes the expected values
 * readable and a mismatch easy to see. Where a slot has a _data partner, Qt Test runs the partner
 * first and then the slot once for each row.
 */
#include "relay/relayfigure.h"

#include <QTest>

Q_DECLARE_METATYPE(TLine)

// The figures of the designed layout (dx = 35), to four places as 32-bit floats.
class TestRelayFigure : public QObject {
    Q_OBJECT

private slots:
    void body();
    void inputs_data();
    void inputs();
    void contactsLieDxFromCentre();
    void output();
    void arrowPolygonOfDesignedBox();
    void arrowAngles_data();
    void arrowAngles();
    void hitTest_data();
    void hitTest();
    void hitTestEveryFrame();

private:
    const RelayLayout m_layout = computeRelayLayout(designedLabels());
};

// Four decimals are coarser than the spacing of 32-bit floats at these sizes (about 0.00003 near
// 300), so expected values can be written by hand without every float digit.
static QString places(TPointF p)
{
    return QStringLiteral("%1, %2").arg(double(p.X), 0, 'f', 4).arg(double(p.Y), 0, 'f', 4);
}

static QString places(const TRectF &r)
{
    return places(TPointF{r.Left, r.Top}) + QStringLiteral(", ") + places(TPointF{r.Right, r.Bottom});
}

static QString places(const TSegment &s)
{
    return places(s.From) + QStringLiteral(" -> ") + places(s.To);
}

// The body is a square of 109 around the centre: 174.7107 - 54.5 = 120.2107 on the left and
// 174.7107 + 54.5 = 229.2107 on the right.
void TestRelayFigure::body()
{
    const RelayBodyFigure f = relayBodyFigure(m_layout);
    QCOMPARE(places(f.Body), QStringLiteral("120.2107, 147.2107, 229.2107, 256.2107"));
    // QCOMPARE on floats is a relative, fuzzy comparison, so rounding in the two edges does not
    // fail the width.
    QCOMPARE(f.Body.width(), 109.0f);
    QCOMPARE(places(f.Centre), QStringLiteral("174.7107, 201.7107"));
    // The pivot of the arrow area is the body centre.
    const TRectF box = m_layout.PaintBox;
    QCOMPARE(places(TPointF{box.Right, box.Top + box.height() / 2}), places(f.Centre));
    // Strips 5 wide, moved 5 along the box; they share the corner square beyond (Right, Bottom).
    QCOMPARE(places(f.RightShadow), QStringLiteral("229.2107, 152.2107, 234.2107, 261.2107"));
    QCOMPARE(places(f.BottomShadow), QStringLiteral("125.2107, 256.2107, 234.2107, 261.2107"));
}

// Input leads start at the lower right corner of their label and drop 2 * dx = 70 (131.7107 + 70 =
// 201.7107), except the top one, which drops only 35. Number squares are 16 wide and centred on
// the contact's height, 201.7107 - 8 = 193.7107.
void TestRelayFigure::inputs_data()
{
    QTest::addColumn<int>("line");
    QTest::addColumn<QStringList>("lead");
    QTest::addColumn<QString>("contact");
    QTest::addColumn<QString>("numberSquare");

    QTest::newRow("right") << int(ilRight) << QStringList{"209.7107, 131.7107 -> 209.7107, 201.7107"}
                           << "209.7107, 201.7107"
                           << "212.7107, 193.7107, 228.7107, 209.7107";
    // The ends of a segment are compared in order: the diagonal runs from its lower end back up to
    // the first segment, so exchanging its ends would fail here although the line looks the same.
    QTest::newRow("bottom: down, diagonal, right")
        << int(ilBottom)
        << QStringList{"104.7107, 131.7107 -> 104.7107, 201.7107", "139.7107, 236.7107 -> 104.7107, 201.7107",
                       "139.7107, 236.7107 -> 174.7107, 236.7107"}
        << "174.7107, 236.7107"
        << "177.7107, 228.7107, 193.7107, 244.7107";
    // The gap to the contact is 3 on either side. Here the square's left edge is 139.7107 - 3 - 16
    // = 120.7107; in the other rows it is the contact's x + 3, as in 209.7107 + 3 = 212.7107.
    QTest::newRow("left: number on the left")
        << int(ilLeft) << QStringList{"139.7107, 131.7107 -> 139.7107, 201.7107"} << "139.7107, 201.7107"
        << "120.7107, 193.7107, 136.7107, 209.7107";
    QTest::newRow("top: half-length lead")
        << int(ilTop) << QStringList{"174.7107, 131.7107 -> 174.7107, 166.7107"} << "174.7107, 166.7107"
        << "177.7107, 158.7107, 193.7107, 174.7107";
}

void TestRelayFigure::inputs()
{
    QFETCH(int, line);
    QFETCH(QStringList, lead);
    QFETCH(QString, contact);
    QFETCH(QString, numberSquare);

    const InputFigure f = inputFigure(m_layout, TLine(line));
    // The underline is the label rectangle's diagonal, reaching up to the pin.
    const TRectF &label = m_layout.InLabelRect[size_t(line)];
    QCOMPARE(f.Underline, (TSegment{{label.Left, label.Top}, {label.Right, label.Bottom}}));
    QStringList got;
    for (const TSegment &s : f.Lead)
        got << places(s);
    // Comparing the whole list checks the number of segments too: three for ilBottom, one for the
    // other inputs.
    QCOMPARE(got, lead);
    QCOMPARE(places(f.Contact), contact);
    QCOMPARE(places(f.Dot), places(squareAround(f.Contact, 10)));
    QCOMPARE(places(f.NumberSquare), numberSquare);
    QCOMPARE(f.NumberSquare.width(), 16.0f);
}

// Ties the contacts to the body's centre instead of to fixed coordinates. The 35 is the designed
// dx, so a change of the designed labels that alters dx must change it here as well.
void TestRelayFigure::contactsLieDxFromCentre()
{
    const TPointF c = relayBodyFigure(m_layout).Centre;
    QCOMPARE(inputFigure(m_layout, ilRight).Contact, (TPointF{c.X + 35, c.Y}));
    QCOMPARE(inputFigure(m_layout, ilLeft).Contact, (TPointF{c.X - 35, c.Y}));
    QCOMPARE(inputFigure(m_layout, ilTop).Contact, (TPointF{c.X, c.Y - 35}));
    QCOMPARE(inputFigure(m_layout, ilBottom).Contact, (TPointF{c.X, c.Y + 35}));
}

// Underline and lead both start at the label's upper left corner (225, 252). The lead goes 50 up
// and 50 left to (175, 202), the middle of a dot 10 wide.
void TestRelayFigure::output()
{
    const OutputFigure f = outputFigure(m_layout);
    QCOMPARE(places(f.Underline), QStringLiteral("225.0000, 252.0000 -> 295.7107, 322.7107"));
    QCOMPARE(places(f.Lead), QStringLiteral("225.0000, 252.0000 -> 175.0000, 202.0000"));
    QCOMPARE(places(f.Dot), QStringLiteral("170.0000, 197.0000, 180.0000, 207.0000"));
}

// The corners are fractions of the box: the tip at half the height, the head's corners at half the
// width and a quarter of the height (35 / 4 = 8.75), the shaft's edges at 3/8 and 5/8 (13.125 and
// 21.875). The last point repeats the first to close the outline.
void TestRelayFigure::arrowPolygonOfDesignedBox()
{
    QStringList got;
    for (TPointF p : arrowPolygon(30, 35))
        got << places(p);
    QCOMPARE(got,
             (QStringList{"0.0000, 17.5000", "15.0000, 8.7500", "15.0000, 13.1250", "30.0000, 13.1250",
                          "30.0000, 21.8750", "15.0000, 21.8750", "15.0000, 26.2500", "0.0000, 17.5000"}));
    // A larger layout step grows the arrow with its box.
    QCOMPARE(places(arrowPolygon(40, 45)[1]), QStringLiteral("20.0000, 11.2500"));
}

// Degrees clockwise from an arrow pointing left: 90 is up, 180 right, 270 down. The positions that
// are not inputs take the diagonals between.
void TestRelayFigure::arrowAngles_data()
{
    QTest::addColumn<int>("line");
    QTest::addColumn<double>("angle");
    QTest::newRow("none") << int(ilNone) << 135.0;
    QTest::newRow("right") << int(ilRight) << 180.0;
    QTest::newRow("bottom") << int(ilBottom) << 270.0;
    QTest::newRow("left") << int(ilLeft) << 0.0;
    QTest::newRow("top") << int(ilTop) << 90.0;
    QTest::newRow("center") << int(ilCenter) << 225.0;
    QTest::newRow("error") << int(ilError) << 45.0;
}

void TestRelayFigure::arrowAngles()
{
    QFETCH(int, line);
    QFETCH(double, angle);
    // The array is indexed by the TLine value, so its order must follow the enum's.
    QCOMPARE(ArrowAngles[size_t(line)], angle);
}

void TestRelayFigure::hitTest_data()
{
    QTest::addColumn<float>("xOffset");
    QTest::addColumn<float>("x");
    QTest::addColumn<float>("y");
    QTest::addColumn<int>("hit");
    // Relay index 0 stands at x 30: its pins span y 29 to 49 and, from the left, x 32-52 (bottom),
    // 67-87 (left), 102-122 (top), 137-157 (right).
    QTest::newRow("right pin, top-left corner inside") << 30.0f << 137.0f << 29.0f << int(ilRight);
    QTest::newRow("right pin, right edge outside") << 30.0f << 157.0f << 40.0f << int(ilNone);
    QTest::newRow("right pin, bottom edge outside") << 30.0f << 140.0f << 49.0f << int(ilNone);
    QTest::newRow("right pin, just inside bottom-right") << 30.0f << 156.99f << 48.99f << int(ilRight);
    // The point is 9.5 from the pin's middle (42, 39) on both axes, about 13.4 away and beyond the
    // radius of 10. It still hits, because the square decides and not the circle.
    QTest::newRow("square corner outside the circle") << 30.0f << 32.5f << 29.5f << int(ilBottom);
    QTest::newRow("left pin") << 30.0f << 77.0f << 39.0f << int(ilLeft);
    QTest::newRow("top pin") << 30.0f << 112.0f << 39.0f << int(ilTop);
    QTest::newRow("between pins") << 30.0f << 60.0f << 39.0f << int(ilNone);
    // The point lies inside the output pin's square, x 323.7107 to 343.7107 and y 320.7107 to
    // 340.7107, so ilNone means that ilCenter is left out of the search.
    QTest::newRow("output pin is never hit") << 30.0f << 333.0f << 340.0f << int(ilNone);
    QTest::newRow("relay index 1 at x 210") << 210.0f << 320.0f << 30.0f << int(ilRight);
}

void TestRelayFigure::hitTest()
{
    QFETCH(float, xOffset);
    QFETCH(float, x);
    QFETCH(float, y);
    QFETCH(int, hit);
    QCOMPARE(int(hitTestPin(m_layout.PinCircleLoc, xOffset, {x, y})), hit);
}

// The result holds one entry per frame in relay order, with ilNone for a miss. The frames share
// the same squares and differ only in their x offset.
void TestRelayFigure::hitTestEveryFrame()
{
    std::array<PinSquares, RelayCount> pins;
    std::array<float, RelayCount> xs;
    for (int r = 0; r < RelayCount; ++r) {
        pins[size_t(r)] = m_layout.PinCircleLoc;
        xs[size_t(r)] = frameX(r);
    }
    QCOMPARE(hitTestPins(pins, xs, {137, 29}), (QList<TLine>{ilRight, ilNone, ilNone, ilNone, ilNone}));
    // 4 * 180 + 30 + 72 = 822 is the left edge of the top pin in the last frame, and a left edge
    // counts as inside.
    QCOMPARE(hitTestPins(pins, xs, {4 * 180 + 30 + 72, 30}),
             (QList<TLine>{ilNone, ilNone, ilNone, ilNone, ilTop}));
    // Overlapping pins (not in the designed layout) are found in every frame.
    xs[1] = xs[0];
    QCOMPARE(hitTestPins(pins, xs, {137, 29}), (QList<TLine>{ilRight, ilRight, ilNone, ilNone, ilNone}));
}

QTEST_APPLESS_MAIN(TestRelayFigure)
#include "tst_relayfigure.moc"
