#include "support/paintrecorder.h"
#include "support/settle.h"
#include "unit/logstore.h"
#include "windows/tlogform.h"
#include "windows/tlogview.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <memory>

class tst_LogForm final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void createdHiddenAndKeepsLines();
    void droppedNoteAtTop();
    void selectAndCopy_data();
    void selectAndCopy();
    void contextMenuCopiesAll();
    void followsNewest_data();
    void followsNewest();
    void followingPaintsOnlyNewRows();
    void followingShowsTheNewRows_data();
    void followingShowsTheNewRows();
    void rowColours_data();
    void rowColours();

private:
    void makeForm(qsizetype maxLines, int lines);
    QPoint rowPoint(qsizetype row) const; // middle of a row, on the viewport
    QImage wholeRepaint() const;          // the viewport drawn whole, as grabbing it paints it
    // A row in sight holds text, and the screen shows what a whole repaint of the view shows (its
    // scroll bars included).
    bool shown(const QString &text) const;
    // Returns once an event posted now behind the window's update requests (posted at low
    // priority, and painted when delivered) has been delivered: nothing is left to paint.
    static void settle();
    // Rows whose top pixel line the recorded paints of the viewport covered.
    QList<qsizetype> paintedRows(const PaintRecorder &recorder) const;
    // Of a pixel line, the colour farthest from the background: where a glyph's stem covers a pixel.
    static QColor inkColour(const QImage &image, int y, const QColor &background);
    TLogView *view() const { return m_form->Memo1(); }

    std::unique_ptr<LogStore> m_store;
    std::unique_ptr<TLogForm> m_form;
};

static QString numbered(int n)
{
    return QStringLiteral("line %1").arg(n);
}

void tst_LogForm::makeForm(qsizetype maxLines, int lines)
{
    m_form.reset();
    m_store = std::make_unique<LogStore>(maxLines);
    m_form = std::make_unique<TLogForm>(*m_store);
    for (int n = 0; n < lines; ++n)
        m_form->setLog(numbered(n));
}

QPoint tst_LogForm::rowPoint(qsizetype row) const
{
    const qsizetype onScreen = row - view()->verticalScrollBar()->value();
    return QPoint(20, int(onScreen) * view()->lineHeight() + view()->lineHeight() / 2);
}

QImage tst_LogForm::wholeRepaint() const
{
    return view()->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

void tst_LogForm::settle()
{
    settlePostedEvents();
}

bool tst_LogForm::shown(const QString &text) const
{
    const qsizetype top = view()->verticalScrollBar()->value();
    for (qsizetype row = top; row < view()->rowCount(); ++row) {
        if (view()->rowText(row) == text)
            return shownOnScreen(view()) == view()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    return false;
}

QList<qsizetype> tst_LogForm::paintedRows(const PaintRecorder &recorder) const
{
    QRegion painted;
    for (const PaintRecorder::Paint &p : std::as_const(recorder.paints)) {
        if (p.widget == view()->viewport())
            painted += p.region;
    }
    QList<qsizetype> rows;
    const qsizetype top = view()->verticalScrollBar()->value();
    for (int y = 0; y < view()->viewport()->height(); y += view()->lineHeight()) {
        if (painted.contains(QPoint(1, y)))
            rows.append(top + y / view()->lineHeight());
    }
    return rows;
}

QColor tst_LogForm::inkColour(const QImage &image, int y, const QColor &background)
{
    const auto distance = [&](const QColor &c) {
        return qAbs(c.red() - background.red()) + qAbs(c.green() - background.green()) +
               qAbs(c.blue() - background.blue());
    };
    QColor ink = background;
    for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (distance(c) > distance(ink))
            ink = c;
    }
    return ink;
}

void tst_LogForm::init()
{
    QGuiApplication::clipboard()->clear();
}

void tst_LogForm::cleanup()
{
    m_form.reset();
    m_store.reset();
}

void tst_LogForm::createdHiddenAndKeepsLines()
{
    makeForm(LogStore::DefaultMaxLines, 0);
    QVERIFY(!m_form->isVisible());
    QCOMPARE(m_form->windowTitle(), QStringLiteral("Form1"));
    QCOMPARE(m_form->size(), QSize(331, 480));

    m_form->setLog(QStringLiteral("21:12:16 : Code 0 on DIORead1"));
    m_form->setLog(QString());
    m_form->setLog(QStringLiteral("Loading Starting Config"));
    const QString firstThree = QStringLiteral("21:12:16 : Code 0 on DIORead1\n\nLoading Starting Config");
    QCOMPARE(m_form->Log(), firstThree);

    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QCOMPARE(view()->geometry(), m_form->rect());
    QCOMPARE(view()->rowCount(), 3); // taken in on show, not a repaint later
    QCOMPARE(view()->rowText(1), QString());
    QCOMPARE(view()->rowText(2), QStringLiteral("Loading Starting Config"));

    m_form->close();
    QVERIFY(!m_form->isVisible());
    m_form->setLog(QStringLiteral("written while closed"));
    QCOMPARE(m_form->Log(), firstThree + QStringLiteral("\nwritten while closed"));

    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QCOMPARE(view()->rowCount(), 4);
    QCOMPARE(view()->rowText(0), QStringLiteral("21:12:16 : Code 0 on DIORead1"));
    QCOMPARE(view()->rowText(3), QStringLiteral("written while closed"));
}

void tst_LogForm::droppedNoteAtTop()
{
    makeForm(5, 8);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QCOMPARE(view()->rowCount(), 6);
    QCOMPARE(view()->rowText(0), QStringLiteral("3 earlier lines dropped"));
    QCOMPARE(view()->rowText(1), numbered(3));
    QCOMPARE(view()->rowText(5), numbered(7));
    QCOMPARE(m_form->Log().section(QLatin1Char('\n'), 0, 0), numbered(3));

    // A click on the note selects no note: the first kept line is the nearest line.
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, rowPoint(0));
    QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), numbered(3));

    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, rowPoint(2));
    QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), numbered(4));
}

void tst_LogForm::selectAndCopy_data()
{
    QTest::addColumn<int>("pressRow");
    QTest::addColumn<int>("dragRow");
    QTest::addColumn<int>("shiftClickRow"); // -1: none
    QTest::addColumn<QString>("copied");

    const QString oneToThree = QStringLiteral("line 1\nline 2\nline 3");
    QTest::newRow("click") << 2 << 2 << -1 << numbered(2);
    QTest::newRow("drag down") << 1 << 3 << -1 << oneToThree;
    QTest::newRow("drag up") << 3 << 1 << -1 << oneToThree;
    QTest::newRow("shift+click extends") << 1 << 1 << 3 << oneToThree;
    QTest::newRow("shift+click above") << 3 << 3 << 1 << oneToThree;
    QTest::newRow("drag past the last line") << 8 << 40 << -1 << QStringLiteral("line 8\nline 9");
    QTest::newRow("drag past the top") << 1 << -3 << -1 << QStringLiteral("line 0\nline 1");
}

void tst_LogForm::selectAndCopy()
{
    QFETCH(int, pressRow);
    QFETCH(int, dragRow);
    QFETCH(int, shiftClickRow);
    QFETCH(QString, copied);
    makeForm(LogStore::DefaultMaxLines, 10);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QWidget *viewport = view()->viewport();

    QTest::mousePress(viewport, Qt::LeftButton, {}, rowPoint(pressRow));
    QTest::mouseMove(viewport, rowPoint(dragRow));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, rowPoint(dragRow));
    if (shiftClickRow >= 0)
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, rowPoint(shiftClickRow));
    QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), copied);

    // Selected rows are painted highlighted, the others not.
    const QImage image = viewport->grab().toImage();
    const QColor highlight = view()->palette().color(QPalette::Highlight);
    const qsizetype firstSelected = copied.section(QLatin1Char('\n'), 0, 0).mid(5).toInt();
    const int dpr = int(image.devicePixelRatio());
    QCOMPARE(image.pixelColor(QPoint(1, rowPoint(firstSelected).y()) * dpr), highlight);
    QVERIFY(image.pixelColor(QPoint(1, rowPoint(firstSelected == 0 ? 9 : 0).y()) * dpr) != highlight);
}

void tst_LogForm::contextMenuCopiesAll()
{
    makeForm(LogStore::DefaultMaxLines, 3);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QTest::keyClick(view(), Qt::Key_A, Qt::ControlModifier);

    bool triggered = false;
    QTimer::singleShot(0, this, [&triggered] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction *action : menu->actions()) {
            if (action->text() == QStringLiteral("Copy") && action->isEnabled()) {
                action->trigger();
                triggered = true;
            }
        }
        menu->close();
    });
    const QPoint at = rowPoint(1);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, view()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view()->viewport(), &event);
    QVERIFY(triggered);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("line 0\nline 1\nline 2"));
}

void tst_LogForm::followsNewest_data()
{
    QTest::addColumn<qsizetype>("maxLines");
    QTest::addColumn<bool>("scrollUp");
    QTest::addColumn<bool>("backToEnd");
    QTest::addColumn<bool>("follows");

    QTest::newRow("at the end") << LogStore::DefaultMaxLines << false << false << true;
    QTest::newRow("scrolled up") << LogStore::DefaultMaxLines << true << false << false;
    QTest::newRow("scrolled up while the front drops") << qsizetype(250) << true << false << false;
    QTest::newRow("scrolled back to the end") << LogStore::DefaultMaxLines << true << true << true;
}

void tst_LogForm::followsNewest()
{
    QFETCH(qsizetype, maxLines);
    QFETCH(bool, scrollUp);
    QFETCH(bool, backToEnd);
    QFETCH(bool, follows);
    makeForm(maxLines, 200);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QScrollBar *bar = view()->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    if (scrollUp)
        QTest::keyClick(view(), Qt::Key_PageUp);
    if (backToEnd)
        QTest::keyClick(view(), Qt::Key_End, Qt::ControlModifier);
    const QString topText = view()->rowText(bar->value());

    for (int n = 200; n < 300; ++n)
        m_form->setLog(numbered(n));
    const qsizetype rows = qMin<qsizetype>(maxLines, 300) + (maxLines < 300 ? 1 : 0);
    QTRY_COMPARE(view()->rowCount(), rows);
    if (follows) {
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(view()->rowText(rows - 1), numbered(299));
    } else {
        QVERIFY(bar->value() < bar->maximum());
        QCOMPARE(view()->rowText(bar->value()), topText);
    }
}

// Following a long log, new lines move the rows on screen up and only the rows they bring in are
// painted, with the row above them: not the rows further up, not the scroll bar, whose handle
// stays put. The screen then shows what a whole repaint shows.
void tst_LogForm::followingPaintsOnlyNewRows()
{
    makeForm(LogStore::DefaultMaxLines, 5000);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QTRY_VERIFY(shown(numbered(4999)));
    settle();
    const int height = view()->viewport()->height();
    const int lineHeight = view()->lineHeight();

    PaintRecorder recorder(m_form.get());
    for (int n = 5000; n < 5003; ++n)
        m_form->setLog(numbered(n));
    QTRY_COMPARE(view()->rowCount(), qsizetype(5003));
    QTRY_VERIFY2(paintedRows(recorder).contains(view()->rowCount() - 1), qPrintable(recorder.describe()));

    // The row cut by the bottom edge was painted in part before and is painted again.
    const int firstPaintedTop = (height / lineHeight - 4) * lineHeight;
    for (const PaintRecorder::Paint &p : std::as_const(recorder.paints)) {
        QVERIFY2(p.widget == view()->viewport() && p.region.boundingRect().top() >= firstPaintedTop,
                 qPrintable(recorder.describe()));
    }
    QCOMPARE(view()->rowText(view()->rowCount() - 1), numbered(5002));

    QCOMPARE(shownOnScreen(view()->viewport()), wholeRepaint());
    QCOMPARE(shownOnScreen(view()), view()->grab().toImage().convertToFormat(QImage::Format_RGB32));
}

// The readback logs the same calls every tick, a new time of day every second. Following, the
// screen shows after each catch-up what a whole repaint of the view shows: the rows moved up, the
// new ones in, glyphs that reach into the row above drawn over it, also scrolled sideways.
void tst_LogForm::followingShowsTheNewRows_data()
{
    QTest::addColumn<QStringList>("appended"); // "": the view catches up here
    QTest::addColumn<bool>("sideways");        // scrolled right past the times first
    const QString code = QStringLiteral("10:00:00 : Code 0 on ");
    const QString next = QStringLiteral("10:00:01 : Code 0 on ");
    const QString later = QStringLiteral("10:00:02 : Code 0 on ");
    QTest::newRow("the same texts again")
        << QStringList{code + "DIORead1", code + "DIO_Write1", code} << false;
    QTest::newRow("two new seconds in turn")
        << QStringList{next + "DIORead1",  next + "DIO_Write1",  next, QString(),
                       later + "DIORead1", later + "DIO_Write1", later}
        << false;
    QTest::newRow("two new seconds, scrolled sideways")
        << QStringList{next + "DIORead1",  next + "DIO_Write1",  next, QString(),
                       later + "DIORead1", later + "DIO_Write1", later}
        << true;
    QTest::newRow("a new second, one new text")
        << QStringList{next + "DIORead1", next + "DIO_Write2", next} << false;
    // The dots over the capital reach into the row above, which a whole repaint draws over its own.
    QTest::newRow("a new text reaching past its row")
        << QStringList{code + "DIORead1", QStringLiteral("Ä ") + code, code} << false;
}

void tst_LogForm::followingShowsTheNewRows()
{
    QFETCH(QStringList, appended);
    QFETCH(bool, sideways);
    const QString code = QStringLiteral("10:00:00 : Code 0 on ");
    makeForm(LogStore::DefaultMaxLines, 0);
    m_form->setLog(QString(120, QLatin1Char('x'))); // room to scroll sideways
    for (int n = 0; n < 100; ++n) {
        for (const QString &line : {code + "DIORead1", code + "DIO_Write1", code})
            m_form->setLog(line);
    }
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QTRY_VERIFY(shown(code));
    if (sideways) {
        view()->horizontalScrollBar()->setValue(10 *
                                                view()->fontMetrics().horizontalAdvance(QLatin1Char('0')));
        QTRY_COMPARE(shownOnScreen(view()->viewport()), wholeRepaint());
    }

    qsizetype rows = view()->rowCount();
    appended.append(QString());
    QString last;
    for (const QString &line : std::as_const(appended)) {
        if (!line.isEmpty()) {
            m_form->setLog(line);
            last = line;
            ++rows;
            continue;
        }
        settle();
        PaintRecorder recorder(m_form.get());
        QTRY_COMPARE(view()->rowCount(), rows);
        QTRY_VERIFY2(paintedRows(recorder).contains(rows - 1), qPrintable(recorder.describe()));
        QVERIFY(view()->isFollowing());
        QCOMPARE(view()->rowText(rows - 1), last);
        QCOMPARE(shownOnScreen(view()->viewport()), wholeRepaint());
    }
}

// Plain rows in the text colour on the view's background, the note on dropped lines in the
// placeholder colour, selected rows highlighted; colours changed while shown are shown, and a
// background that is not a plain colour shows around the rows.
void tst_LogForm::rowColours_data()
{
    QTest::addColumn<QString>("newPalette"); // the rows were painted in the old colours first
    QTest::newRow("as started") << QString();
    QTest::newRow("colours changed") << QStringLiteral("colours");
    QTest::newRow("a gradient background") << QStringLiteral("gradient");
}

void tst_LogForm::rowColours()
{
    QFETCH(QString, newPalette);
    makeForm(3, 6); // the note, then "line 3" to "line 5"
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QTRY_VERIFY(shown(numbered(5)));
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, rowPoint(2)); // "line 4"
    QTRY_VERIFY(shown(numbered(5)));

    QLinearGradient gradient(0, 0, 0, 200);
    gradient.setColorAt(0, Qt::white);
    gradient.setColorAt(1, QColor(0x20, 0x40, 0xF0));
    if (!newPalette.isEmpty()) {
        QPalette palette = view()->palette();
        if (newPalette == QLatin1String("gradient")) {
            palette.setBrush(QPalette::Base, gradient);
        } else {
            palette.setColor(QPalette::Base, QColor(0x20, 0x20, 0x30));
            palette.setColor(QPalette::Text, QColor(0xE0, 0xE0, 0x80));
            palette.setColor(QPalette::PlaceholderText, QColor(0x80, 0xE0, 0xE0));
            palette.setColor(QPalette::Highlight, QColor(0xF0, 0x40, 0x40));
            palette.setColor(QPalette::HighlightedText, QColor(0x10, 0x10, 0x10));
        }
        view()->setPalette(palette);
        QTRY_COMPARE(shownOnScreen(view()->viewport()), wholeRepaint());
    }
    const QPalette palette = view()->palette();
    const QImage image = shownOnScreen(view()->viewport());
    const int width = image.width();
    const auto background = [&](int y) {
        return newPalette == QLatin1String("gradient") ? image.pixelColor(width - 1, y)
                                                       : palette.color(QPalette::Base);
    };
    // Each row: its background past the text, and its ink in the pen's colour (a translucent pen
    // over the background), within what smoothing leaves of a glyph's stem.
    const auto checkRow = [&](qsizetype row, const QColor &back, const QColor &pen) {
        const int y = rowPoint(row).y();
        QCOMPARE(image.pixelColor(width - 1, y), back);
        const QColor ink = inkColour(image, y, back);
        const auto over = [&pen](int penChannel, int backChannel) {
            return (penChannel * pen.alpha() + backChannel * (255 - pen.alpha())) / 255;
        };
        const QColor expected(over(pen.red(), back.red()), over(pen.green(), back.green()),
                              over(pen.blue(), back.blue()));
        QVERIFY2(
            qAbs(ink.red() - expected.red()) <= 40 && qAbs(ink.green() - expected.green()) <= 40 &&
                qAbs(ink.blue() - expected.blue()) <= 40,
            qPrintable(QStringLiteral("row %1: ink %2, pen %3").arg(row).arg(ink.name(), expected.name())));
    };
    checkRow(0, background(rowPoint(0).y()), palette.color(QPalette::PlaceholderText));
    checkRow(1, background(rowPoint(1).y()), palette.color(QPalette::Text));
    checkRow(2, palette.color(QPalette::Highlight), palette.color(QPalette::HighlightedText));
    checkRow(3, background(rowPoint(3).y()), palette.color(QPalette::Text));
    if (newPalette == QLatin1String("gradient"))
        QVERIFY(background(rowPoint(0).y()) != background(rowPoint(3).y()));
}

QTEST_MAIN(tst_LogForm)
#include "tst_logform.moc"
