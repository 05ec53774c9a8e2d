#include "support/paintrecorder.h"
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
#include <QTime>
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
    void followingPaintsOnlyChangedRows_data();
    void followingPaintsOnlyChangedRows();
    void cachedRowsMatchFullPaint_data();
    void cachedRowsMatchFullPaint();

private:
    void makeForm(qsizetype maxLines, int lines);
    QPoint rowPoint(qsizetype row) const; // middle of a row, on the viewport
    QImage wholeRepaint() const;          // the viewport drawn whole, every row laid out again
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
    TLogView::setFullRepaint(true);
    const QImage full = view()->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    TLogView::setFullRepaint(false);
    return full;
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

// Following a long log, new lines move the rows on screen up and only the rows they bring in
// are painted: not the rows above, not the scroll bar, whose handle stays put. The picture is
// the one a whole repaint gives.
void tst_LogForm::followingPaintsOnlyNewRows()
{
    makeForm(LogStore::DefaultMaxLines, 5000);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QTest::qWait(2 * TLogView::RepaintDelayMs);
    const int height = view()->viewport()->height();
    const int lineHeight = view()->lineHeight();

    PaintRecorder recorder(m_form.get());
    for (int n = 5000; n < 5003; ++n)
        m_form->setLog(numbered(n));
    QTRY_COMPARE(view()->rowCount(), qsizetype(5003));
    QTest::qWait(2 * TLogView::RepaintDelayMs);

    QVERIFY2(!recorder.paints.isEmpty(), "the new lines are not shown");
    // The row cut by the bottom edge was painted in part before and is painted again.
    const int firstNewRowTop = (height / lineHeight - 3) * lineHeight;
    for (const PaintRecorder::Paint &p : std::as_const(recorder.paints)) {
        QVERIFY2(p.widget == view()->viewport() && p.region.boundingRect().top() >= firstNewRowTop,
                 qPrintable(recorder.describe()));
    }
    QCOMPARE(view()->rowText(view()->rowCount() - 1), numbered(5002));

    QCOMPARE(shownOnScreen(view()->viewport()), wholeRepaint());
    QCOMPARE(shownOnScreen(view()), view()->grab().toImage().convertToFormat(QImage::Format_RGB32));
}

// The readback logs the same calls every tick: following, a row that shows the same text as before
// the new lines came in is not painted again, only the rows whose text changed.
void tst_LogForm::followingPaintsOnlyChangedRows_data()
{
    QTest::addColumn<QStringList>("appended");    // "": the view catches up here
    QTest::addColumn<bool>("sideways");           // scrolled right past the times first
    QTest::addColumn<QList<int>>("changedRows");  // counted up from the last line
    QTest::addColumn<QList<int>>("changedHeads"); // rows that change only before their first space
    const QString code = QStringLiteral("10:00:00 : Code 0 on ");
    const QString next = QStringLiteral("10:00:01 : Code 0 on ");
    const QString later = QStringLiteral("10:00:02 : Code 0 on ");
    QTest::newRow("the same texts again")
        << QStringList{code + "DIORead1", code + "DIO_Write1", code} << false << QList<int>{} << QList<int>{};
    QTest::newRow("a new second") << QStringList{next + "DIORead1", next + "DIO_Write1", next} << false
                                  << QList<int>{} << QList<int>{0, 1, 2};
    // The rows whose heads alone were painted are known as whole rows again.
    QTest::newRow("two new seconds in turn")
        << QStringList{next + "DIORead1",  next + "DIO_Write1",  next, QString(),
                       later + "DIORead1", later + "DIO_Write1", later}
        << false << QList<int>{} << QList<int>{0, 1, 2, 3, 4, 5};
    QTest::newRow("two new seconds, the times out of sight")
        << QStringList{next + "DIORead1",  next + "DIO_Write1",  next, QString(),
                       later + "DIORead1", later + "DIO_Write1", later}
        << true << QList<int>{} << QList<int>{};
    QTest::newRow("a new second, one new text") << QStringList{next + "DIORead1", next + "DIO_Write2", next}
                                                << false << QList<int>{1} << QList<int>{0, 2};
    QTest::newRow("one new text") << QStringList{code + "DIORead1", code + "DIO_Write2", code} << false
                                  << QList<int>{1} << QList<int>{};
    // The dots over the capital reach into the row above, which a full repaint draws over its own.
    QTest::newRow("a new text reaching past its row")
        << QStringList{code + "DIORead1", QStringLiteral("Ä ") + code, code} << false << QList<int>{0, 1, 2}
        << QList<int>{};
}

void tst_LogForm::followingPaintsOnlyChangedRows()
{
    QFETCH(QStringList, appended);
    QFETCH(bool, sideways);
    QFETCH(QList<int>, changedRows);
    QFETCH(QList<int>, changedHeads);
    const QString code = QStringLiteral("10:00:00 : Code 0 on ");
    makeForm(LogStore::DefaultMaxLines, 0);
    m_form->setLog(QString(120, QLatin1Char('x'))); // room to scroll sideways, out of sight
    for (int n = 0; n < 100; ++n) {
        for (const QString &line : {code + "DIORead1", code + "DIO_Write1", code})
            m_form->setLog(line);
    }
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QTest::qWait(2 * TLogView::RepaintDelayMs);
    // A catch-up that changes no row first: the rows stay as they were drawn.
    for (const QString &line : {code + "DIORead1", code + "DIO_Write1", code})
        m_form->setLog(line);
    QTest::qWait(2 * TLogView::RepaintDelayMs);
    if (sideways) {
        view()->horizontalScrollBar()->setValue(10 *
                                                view()->fontMetrics().horizontalAdvance(QLatin1Char('0')));
        QTest::qWait(2 * TLogView::RepaintDelayMs);
    }
    qsizetype rows = view()->rowCount();

    PaintRecorder recorder(m_form.get());
    appended.append(QString());
    for (const QString &line : std::as_const(appended)) {
        if (line.isEmpty()) {
            QTRY_COMPARE(view()->rowCount(), rows);
            QTest::qWait(2 * TLogView::RepaintDelayMs);
            continue;
        }
        m_form->setLog(line);
        ++rows;
    }

    QRegion painted;
    for (const PaintRecorder::Paint &p : std::as_const(recorder.paints)) {
        if (p.widget == view()->viewport())
            painted += p.region;
    }
    const int lastOnScreen = int(view()->rowCount() - 1 - view()->verticalScrollBar()->value());
    // A changed head is painted from the row's left edge, past the time but short of the text
    // after it.
    int headWidth = 0;
    if (!changedHeads.isEmpty()) {
        const int y = (lastOnScreen - changedHeads.first()) * view()->lineHeight();
        headWidth = (painted & QRect(0, y, view()->viewport()->width(), 1)).boundingRect().width();
        const QFontMetrics metrics(view()->font());
        QVERIFY2(headWidth >= metrics.horizontalAdvance(QStringLiteral("10:00:01")) &&
                     headWidth < metrics.horizontalAdvance(QStringLiteral("10:00:01 : Code")),
                 qPrintable(recorder.describe()));
    }
    QRegion expected;
    for (const int up : std::as_const(changedRows)) {
        expected += QRect(0, (lastOnScreen - up) * view()->lineHeight(), view()->viewport()->width(),
                          view()->lineHeight());
    }
    for (const int up : std::as_const(changedHeads))
        expected += QRect(0, (lastOnScreen - up) * view()->lineHeight(), headWidth, view()->lineHeight());
    QVERIFY2(painted == expected, qPrintable(recorder.describe()));

    QCOMPARE(shownOnScreen(view()->viewport()), wholeRepaint());
}

// Rows drawn from their cached layouts and pictures look as rows laid out on every paint, at
// scale 1 and on a screen of device pixel ratio 2, selection included; also where a row is drawn
// as two pictures, its time and the rest, and the rest was drawn after another time.
void tst_LogForm::cachedRowsMatchFullPaint_data()
{
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<QString>("newPalette"); // the rows' pictures were drawn in the old colours
    QTest::newRow("scale 1") << 1.0 << QString();
    QTest::newRow("scale 2") << 2.0 << QString();
    QTest::newRow("scale 1, colours changed after painting") << 1.0 << QStringLiteral("colours");
    QTest::newRow("scale 1, a gradient background") << 1.0 << QStringLiteral("gradient");
}

void tst_LogForm::cachedRowsMatchFullPaint()
{
    QFETCH(qreal, scale);
    QFETCH(QString, newPalette);
    makeForm(LogStore::DefaultMaxLines, 0);
    m_form->setLog(QStringLiteral("21:12:16 : Code 0 on DIO_Read1(0, 24, 0); ÄÖÜ ß € 漢字"));
    for (const char *line : {"21:12:17 : Code 0 on DIORead1", "21:12:18 : Code 0 on DIORead1",
                             "21:12:18 : Code 0 on ", "Zeit: 21:12:19 Ä", "Ä: ganz", "W W", " lead"})
        m_form->setLog(QString::fromUtf8(line));
    for (int n = 0; n < 40; ++n)
        m_form->setLog(numbered(n));
    // Times of day with every digit in every place, after the same text and after others.
    for (int n = 0; n < 40; ++n) {
        const QString time = QTime(0, 0).addSecs(n * 4111 + 2345).toString(QStringLiteral("HH:mm:ss"));
        m_form->setLog(
            time + (n % 3 == 0 ? QStringLiteral(" : Code 0 on ") : QStringLiteral(" : Code 0 on DIORead1")));
    }
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    view()->verticalScrollBar()->setValue(0);
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, rowPoint(2));
    // At the top, rows whose glyphs reach past them; at the end, the times of day, drawn from
    // pictures.
    const QList<int> places{0, view()->verticalScrollBar()->maximum()};
    const auto render = [&] {
        QImage image(view()->viewport()->size() * scale, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        image.fill(Qt::white);
        view()->viewport()->render(&image);
        return image;
    };
    if (!newPalette.isEmpty()) {
        for (const int place : places) {
            view()->verticalScrollBar()->setValue(place);
            render();
        }
        QPalette palette = view()->palette();
        if (newPalette == QLatin1String("gradient")) {
            QLinearGradient gradient(0, 0, 0, 200);
            gradient.setColorAt(0, Qt::white);
            gradient.setColorAt(1, QColor(0xC0, 0xD0, 0xF0));
            palette.setBrush(QPalette::Base, gradient);
        } else {
            palette.setColor(QPalette::Base, QColor(0x20, 0x20, 0x30));
            palette.setColor(QPalette::Text, QColor(0xE0, 0xE0, 0x80));
        }
        view()->setPalette(palette);
    }
    for (const int place : places) {
        view()->verticalScrollBar()->setValue(place);
        const QImage cached = render();
        TLogView::setFullRepaint(true);
        const QImage full = render();
        TLogView::setFullRepaint(false);
        QCOMPARE(cached, full);
    }
}

QTEST_MAIN(tst_LogForm)
#include "tst_logform.moc"
