#include "base/lineoutput.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

// LineOutput on a pipe of the test's own, whose reader the test is: it reads, stops reading, or
// goes.
class TestLineOutput : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void linesArriveInOrder();
    void aStalledReaderNeverHoldsTheWriter();
    void aReaderThatGoesClosesTheOutput();

private:
    // Everything in the pipe now, without waiting.
    QByteArray readAvailable();
    // Reads until the text holds `lines` line breaks (or 10 s pass).
    QByteArray readLines(qsizetype lines);

    int m_pipe[2] = {-1, -1};
};

void TestLineOutput::initTestCase()
{
    // As the programs do (EndingSignals): a write to a pipe whose reader has gone fails with EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
}

void TestLineOutput::init()
{
    QCOMPARE(::pipe2(m_pipe, O_CLOEXEC), 0);
    QVERIFY(::fcntl(m_pipe[1], F_SETPIPE_SZ, 4096) > 0);
    QCOMPARE(::fcntl(m_pipe[0], F_SETFL, O_NONBLOCK), 0);
}

void TestLineOutput::cleanup()
{
    for (int &fd : m_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

QByteArray TestLineOutput::readAvailable()
{
    QByteArray all;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(m_pipe[0], buffer, sizeof buffer)) > 0)
        all.append(buffer, got);
    return all;
}

QByteArray TestLineOutput::readLines(qsizetype lines)
{
    QByteArray all;
    QDeadlineTimer deadline(10000);
    while (all.count('\n') < lines && !deadline.hasExpired()) {
        all += readAvailable();
        QTest::qWait(1);
    }
    return all;
}

void TestLineOutput::linesArriveInOrder()
{
    LineOutput output(m_pipe[1]);
    QByteArray expected;
    for (int i = 0; i < 1000; ++i) {
        const QByteArray line = "line " + QByteArray::number(i) + '\n';
        QVERIFY(output.write(line));
        expected += line;
    }
    QCOMPARE(readLines(1000), expected);
    QVERIFY(!output.isClosed());
}

// A reader that stops: the writer's calls return at once, what does not fit is dropped whole
// (never half a line), and once the reader reads again the count comes once. Destroying the output
// while the reader still stalls returns too.
void TestLineOutput::aStalledReaderNeverHoldsTheWriter()
{
    const QByteArray line(99, 'x');
    quint64 dropped = 0;
    qsizetype taken = 0;
    qsizetype takenLast = 0;
    {
        LineOutput output(m_pipe[1], 16 * 1024);
        QSignalSpy droppedSpy(&output, &LineOutput::dropped);
        // The pipe (4 KiB) and the queue (16 KiB) are far smaller than this.
        for (int i = 0; i < 2000; ++i) {
            if (output.write(line + '\n'))
                ++taken;
            else
                ++dropped;
        }
        QVERIFY2(dropped > 0 && taken > 0, qPrintable(QStringLiteral("%1 taken").arg(taken)));
        QVERIFY(droppedSpy.isEmpty());

        const QByteArray arrived = readLines(taken);
        QCOMPARE(arrived.count('\n'), taken);
        QCOMPARE(arrived, QByteArray(line + '\n').repeated(taken));
        QTRY_COMPARE_WITH_TIMEOUT(droppedSpy.size(), 1, 5000);
        QCOMPARE(droppedSpy.first().first().value<quint64>(), dropped);

        // A second stall, and the end comes during it.
        for (int i = 0; i < 2000; ++i)
            takenLast += output.write(line + '\n') ? 1 : 0;
    }
    // The writer, left on its own, still writes what it had.
    QCOMPARE(readLines(takenLast).count('\n'), takenLast);
}

void TestLineOutput::aReaderThatGoesClosesTheOutput()
{
    LineOutput output(m_pipe[1]);
    QSignalSpy closed(&output, &LineOutput::closed);
    ::close(m_pipe[0]);
    m_pipe[0] = -1;
    QVERIFY(output.write("nobody reads this\n"));
    QVERIFY(closed.wait(5000));
    QVERIFY(output.isClosed());
    QVERIFY(!output.write("nor this\n"));
    QCOMPARE(closed.size(), 1);
}

QTEST_GUILESS_MAIN(TestLineOutput)
#include "tst_lineoutput.moc"
