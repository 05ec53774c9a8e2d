/*
 * Checks the tables and rectangles the relay drawing is built on: which bits and connector number
 * belong to a relay's position, and where labels, pins and the arrow's box lie. Each layout test
 * computes its own RelayLayout from designedLabels(), so no state passes between tests. Rectangles
 * are compared as text with four decimals. The last test moves one label to show which parts of
 * the layout follow it.
 */
#include "relay/relaygeometry.h"

#include <QTest>

class TestRelayGeometry : public QObject {
    Q_OBJECT

private slots:
    void positionMap_data();
    void positionMap();
    void designedLayout_data();
    void designedLayout();
    void paintBoxOfDesignedLayout();
    void emptyPositionsAreZero();
    void dxFollowsTopLabel();
};

void TestRelayGeometry::positionMap_data()
{
    QTest::addColumn<int>("relay");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("feedback");
    QTest::addColumn<int>("control");
    QTest::addColumn<int>("connector");
    QTest::newRow("r0 right") << 0 << int(ilRight) << 24 << 0 << 11;
    QTest::newRow("r0 top") << 0 << int(ilTop) << 27 << 3 << 14;
    // Each relay takes four bits in a row, with feedback starting at 24, and ten connector
    // numbers: feedback 24 + 4 * 2 + 3 = 35, control 4 * 2 + 3 = 11, connector 10 * (2 + 1) + 4 =
    // 34.
    QTest::newRow("r2 top") << 2 << int(ilTop) << 35 << 11 << 34;
    // The centre has no bits of its own, only its own connector number. Code that looks a position
    // up by its bit therefore finds two candidates, right and centre.
    QTest::newRow("r2 center shares right's lines") << 2 << int(ilCenter) << 32 << 8 << 35;
    QTest::newRow("r4 right") << 4 << int(ilRight) << 40 << 16 << 51;
    QTest::newRow("r4 top") << 4 << int(ilTop) << 43 << 19 << 54;
    // Positions without a line are all zero. Control bit 0 also belongs to relay 0's right input,
    // so a zero there does not mark an empty position; among these rows a zero connector number
    // does.
    QTest::newRow("r1 none") << 1 << int(ilNone) << 0 << 0 << 0;
    QTest::newRow("r1 error") << 1 << int(ilError) << 0 << 0 << 0;
}

void TestRelayGeometry::positionMap()
{
    QFETCH(int, relay);
    QFETCH(int, line);
    QFETCH(int, feedback);
    QFETCH(int, control);
    QFETCH(int, connector);
    const TRelayPositionInfo info = relayPositionTable(relay)[size_t(line)];
    QCOMPARE(info.FeedbackBit, feedback);
    QCOMPARE(info.ControlBit, control);
    QCOMPARE(info.ConnectorNumber, connector);
}

static QString fourPlaces(const TRectF &r)
{
    return QStringLiteral("%1, %2, %3, %4")
        .arg(double(r.Left), 0, 'f', 4)
        .arg(double(r.Top), 0, 'f', 4)
        .arg(double(r.Right), 0, 'f', 4)
        .arg(double(r.Bottom), 0, 'f', 4);
}

// An input pin is a square of 20 whose corner lies 18 left of and 18 above its label's: 125 - 18 =
// 107 and 47 - 18 = 29. The designed labels stand 35 apart, which is dx.
void TestRelayGeometry::designedLayout_data()
{
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("labelRect");
    QTest::addColumn<QString>("pinRect");
    QTest::newRow("right") << int(ilRight) << "125.0000, 47.0000, 209.7107, 131.7107"
                           << "107.0000, 29.0000, 127.0000, 49.0000";
    QTest::newRow("bottom") << int(ilBottom) << "20.0000, 47.0000, 104.7107, 131.7107"
                            << "2.0000, 29.0000, 22.0000, 49.0000";
    QTest::newRow("left") << int(ilLeft) << "55.0000, 47.0000, 139.7107, 131.7107"
                          << "37.0000, 29.0000, 57.0000, 49.0000";
    QTest::newRow("top") << int(ilTop) << "90.0000, 47.0000, 174.7107, 131.7107"
                         << "72.0000, 29.0000, 92.0000, 49.0000";
    // The output pin sits at the other end of its label, starting 2 before the lower right corner:
    // 295.7107 - 2 = 293.7107.
    QTest::newRow("center, no shift") << int(ilCenter) << "225.0000, 252.0000, 295.7107, 322.7107"
                                      << "293.7107, 320.7107, 313.7107, 340.7107";
}

void TestRelayGeometry::designedLayout()
{
    QFETCH(int, line);
    QFETCH(QString, labelRect);
    QFETCH(QString, pinRect);
    const RelayLayout layout = computeRelayLayout(designedLabels());
    QCOMPARE(layout.dx, 35.0f);
    QCOMPARE(fourPlaces(layout.InLabelRect[size_t(line)]), labelRect);
    QCOMPARE(fourPlaces(layout.PinCircleLoc[size_t(line)]), pinRect);
}

void TestRelayGeometry::paintBoxOfDesignedLayout()
{
    const TRectF box = computeRelayLayout(designedLabels()).PaintBox;
    QCOMPARE(fourPlaces(box), QStringLiteral("144.7107, 184.2107, 174.7107, 219.2107"));
    // It turns about the middle of its right edge: the body centre.
    QCOMPARE(QString::number(double(box.Bottom - box.height() / 2), 'f', 4), QStringLiteral("201.7107"));
}

void TestRelayGeometry::emptyPositionsAreZero()
{
    const RelayLayout layout = computeRelayLayout(designedLabels());
    for (int line : {int(ilNone), int(ilError)}) {
        QCOMPARE(layout.InLabelRect[size_t(line)], TRectF{});
        QCOMPARE(layout.PinCircleLoc[size_t(line)], TRectF{});
        // With all edges at zero, the excluded right and bottom edges keep even the point (0, 0)
        // outside, so an empty position cannot be hit.
        QVERIFY(!layout.PinCircleLoc[size_t(line)].contains(0, 0));
    }
    // Left and top edges are inside, right and bottom edges outside.
    const TRectF pin = layout.PinCircleLoc[ilRight];
    QVERIFY(pin.contains(107, 29));
    QVERIFY(!pin.contains(127, 40));
    QVERIFY(!pin.contains(110, 49));
}

// dx is the distance from the left label to the top one: 100 - 55 = 45 after the move. The left
// label stays where it was.
void TestRelayGeometry::dxFollowsTopLabel()
{
    auto labels = designedLabels();
    labels[size_t(LabelId::Top)].x += 10;
    const RelayLayout layout = computeRelayLayout(labels);
    QCOMPARE(layout.dx, 45.0f);
    QCOMPARE(fourPlaces(layout.InLabelRect[ilTop]), QStringLiteral("100.0000, 47.0000, 184.7107, 131.7107"));
    QCOMPARE(fourPlaces(layout.InLabelRect[ilLeft]), QStringLiteral("55.0000, 47.0000, 139.7107, 131.7107"));
    // The box is now dx - 5 = 40 wide and dx = 45 high. Its right edge follows the top label's end
    // to 184.7107, and its middle drops to 131.7107 + 2 * 45 = 221.7107, so the pivot moves 10
    // right and 20 down.
    QCOMPARE(fourPlaces(layout.PaintBox), QStringLiteral("144.7107, 199.2107, 184.7107, 244.2107"));
}

QTEST_APPLESS_MAIN(TestRelayGeometry)
#include "tst_relaygeometry.moc"
