/*
 * Checks that LogStore gives back appended lines unchanged, as text and as UTF-8, and that a store
 * with a bound drops its oldest lines first. Each data row builds its own store, so no state
 * passes between rows. The bound test derives the text and level of a line from its running
 * number, which lets it check thousands of lines without a table of them.
 */
#include "base/logstore.h"

#include <QSignalSpy>
#include <QTest>

class tst_LogStore final : public QObject {
    Q_OBJECT

private slots:
    void append_data();
    void append();
    void bound_data();
    void bound();
};

void tst_LogStore::append_data()
{
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("one status line") << QStringList{QStringLiteral("21:12:16 : Code 0 on DIORead1")};
    QTest::newRow("empty text is an empty line") << QStringList{QString()};
    QTest::newRow("empty lines between")
        << QStringList{QStringLiteral("a"), QString(), QString(), QStringLiteral("b")};
    QTest::newRow("non-ASCII kept") << QStringList{QStringLiteral("Gr\u00fc\u00dfe \u20ac \u03a9"),
                                                   QStringLiteral("\U0001F600 end")};
}

void tst_LogStore::append()
{
    QFETCH(QStringList, lines);
    LogStore store;
    QSignalSpy appended(&store, &LogStore::linesAppended);
    // Counted in UTF-16 units, as QString::size() does: the emoji line has 6, two of them for the
    // emoji.
    qsizetype longest = 0;
    for (const QString &line : lines) {
        store.append(line);
        longest = qMax(longest, line.size());
    }

    QCOMPARE(appended.count(), lines.size());
    QCOMPARE(store.lineCount(), lines.size());
    QCOMPARE(store.droppedCount(), 0);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QCOMPARE(store.line(i), lines.at(i));
        QCOMPARE(store.utf8Line(i), lines.at(i).toUtf8());
    }
    // An index one past the end, or -1, gives an empty result.
    QCOMPARE(store.line(lines.size()), QString());
    QVERIFY(store.utf8Line(lines.size()).isEmpty());
    QCOMPARE(store.line(-1), QString());
    QCOMPARE(store.text(), lines.join(QLatin1Char('\n')));
    QCOMPARE(store.longestLineLength(), longest);
}

// Lines of varying length, so that a wrong offset inside a chunk shows as a wrong text, and of
// every level in turn, so that a wrong index shows as a wrong level.
static QString numberedLine(qsizetype n)
{
    return QStringLiteral("line %1 ").arg(n) + QString(n % 37, QLatin1Char('x'));
}

static LogLevel numberedLevel(qsizetype n)
{
    return LogLevel(n % 5);
}

void tst_LogStore::bound_data()
{
    QTest::addColumn<qsizetype>("maxLines");
    QTest::addColumn<qsizetype>("appended");

    QTest::newRow("under the bound") << qsizetype(3) << qsizetype(2);
    QTest::newRow("at the bound") << qsizetype(3) << qsizetype(3);
    QTest::newRow("past the bound") << qsizetype(3) << qsizetype(10);
    QTest::newRow("bound of one") << qsizetype(1) << qsizetype(5);
    // 4096 lines to a chunk: these cross several chunk boundaries, with the first kept line
    // in the middle of a chunk, at its start, and whole chunks freed.
    QTest::newRow("across chunks, unbounded") << qsizetype(100'000) << qsizetype(10'000);
    // 8000 lines are dropped, so the first kept line stands 3904 lines into the second chunk.
    QTest::newRow("across chunks, front mid-chunk") << qsizetype(5000) << qsizetype(13'000);
    // 8192 lines are dropped, exactly two chunks.
    QTest::newRow("across chunks, front at a chunk start") << qsizetype(4096) << qsizetype(3 * 4096);
    // 16385 lines less 4097 kept leaves 12288 dropped, three whole chunks; the newest line is
    // alone in the fifth.
    QTest::newRow("bound not a chunk multiple") << qsizetype(4097) << qsizetype(4 * 4096 + 1);
}

void tst_LogStore::bound()
{
    QFETCH(qsizetype, maxLines);
    QFETCH(qsizetype, appended);
    LogStore store(maxLines);
    for (qsizetype n = 0; n < appended; ++n)
        store.append(numberedLine(n), numberedLevel(n));

    const qsizetype kept = qMin(maxLines, appended);
    QCOMPARE(store.lineCount(), kept);
    QCOMPARE(store.droppedCount(), appended - kept);
    QStringList expected;
    for (qsizetype i = 0; i < kept; ++i) {
        expected.append(numberedLine(store.droppedCount() + i));
        if (store.line(i) != expected.last())
            QFAIL(qPrintable(QStringLiteral("line %1: %2").arg(i).arg(store.line(i))));
        if (store.level(i) != numberedLevel(store.droppedCount() + i))
            QFAIL(qPrintable(QStringLiteral("line %1: level %2").arg(i).arg(int(store.level(i)))));
    }
    QCOMPARE(store.line(kept), QString());
    QCOMPARE(store.text(), expected.join(QLatin1Char('\n')));
}

QTEST_GUILESS_MAIN(tst_LogStore)
#include "tst_logstore.moc"
