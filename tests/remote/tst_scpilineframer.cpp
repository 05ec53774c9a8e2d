#include "remote/scpilineframer.h"

#include <QTest>

Q_DECLARE_METATYPE(QList<ScpiLineFramer::Line>)

class TstScpiLineFramer final : public QObject {
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
    void overrunKeepsTheConnectionUsable();
};

namespace {

using Line = ScpiLineFramer::Line;

Line text(const QByteArray &t)
{
    return Line{t, false};
}

const Line Overrun{QByteArray(), true};

} // namespace

// Each input is fed whole, and again one byte at a time: the lines must not depend on how the
// socket happened to cut the stream.
void TstScpiLineFramer::lines_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QList<Line>>("expected");
    QTest::addColumn<bool>("begun"); // the unfinished line at the end holds more than blanks

    const QByteArray limit(ScpiLineFramer::MaxLineBytes, 'x');
    QTest::newRow("lf and crlf") << QByteArray("*IDN?\nROUT:CLOS (@101)\r\n")
                                 << QList<Line>{text("*IDN?"), text("ROUT:CLOS (@101)")} << false;
    QTest::newRow("unfinished line held") << QByteArray("*IDN?\n*OPC") << QList<Line>{text("*IDN?")} << true;
    QTest::newRow("only the last cr dropped")
        << QByteArray("a\r\r\n\r\n") << QList<Line>{text("a\r"), text("")} << false;
    QTest::newRow("cr alone is no end") << QByteArray("a\rb\n") << QList<Line>{text("a\rb")} << false;
    QTest::newRow("exactly the limit") << limit + "\n" << QList<Line>{text(limit)} << false;
    QTest::newRow("the limit and a cr") << limit + "\r\n" << QList<Line>{text(limit)} << false;
    QTest::newRow("one byte over") << limit + "y\n" << QList<Line>{Overrun} << false;
    QTest::newRow("one byte over, then cr") << limit + "y\r\n" << QList<Line>{Overrun} << false;
    QTest::newRow("far over, lines around")
        << QByteArray("*CLS\n") + QByteArray(3 * ScpiLineFramer::MaxLineBytes, 'z') + "\n*IDN?\n"
        << QList<Line>{text("*CLS"), Overrun, text("*IDN?")} << false;
    // Blanks alone do not begin a line; the line after an LF starts afresh.
    QTest::newRow("blanks unfinished") << QByteArray("*IDN?\n \t\r ") << QList<Line>{text("*IDN?")} << false;
    QTest::newRow("blanks, then a byte") << QByteArray("  ;") << QList<Line>{} << true;
    QTest::newRow("over the limit unfinished") << limit + "yz" << QList<Line>{} << true;
    QTest::newRow("blanks over the limit")
        << QByteArray(ScpiLineFramer::MaxLineBytes + 2, ' ') << QList<Line>{} << true;
}

void TstScpiLineFramer::lines()
{
    QFETCH(QByteArray, input);
    QFETCH(QList<Line>, expected);
    QFETCH(bool, begun);

    ScpiLineFramer whole;
    QCOMPARE(whole.feed(input), expected);
    QCOMPARE(whole.lineBegun(), begun);

    ScpiLineFramer bytewise;
    QList<Line> got;
    for (const char c : std::as_const(input)) {
        got += bytewise.feed(QByteArrayView(&c, 1));
        QVERIFY(bytewise.pending() <= ScpiLineFramer::MaxLineBytes + 1);
    }
    QCOMPARE(got, expected);
    QCOMPARE(bytewise.lineBegun(), begun);
}

// A client that never sends the LF of an over-long line costs no memory, and its next line after
// the LF is read as usual.
void TstScpiLineFramer::overrunKeepsTheConnectionUsable()
{
    ScpiLineFramer framer;
    const QByteArray chunk(1000, 'q');
    for (int i = 0; i < 100; ++i) {
        QVERIFY(framer.feed(chunk).isEmpty());
        QVERIFY(framer.pending() <= ScpiLineFramer::MaxLineBytes + 1);
    }
    QCOMPARE(framer.feed("tail\n*IDN?\n"), (QList<Line>{Overrun, text("*IDN?")}));
}

QTEST_GUILESS_MAIN(TstScpiLineFramer)
#include "tst_scpilineframer.moc"
