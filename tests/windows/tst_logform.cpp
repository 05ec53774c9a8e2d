#include "base/logstore.h"
#include "support/paintrecorder.h"
#include "support/settle.h"
#include "windows/tlogform.h"
#include "windows/tlogview.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMenu>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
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
    void filter_data();
    void filter();
    void filterKeepsToTheKeptLines();
    void search();
    void pauseAndNewLines();
    void saveAs_data();
    void saveAs();
    void saveAsFails();
    void controlsApart_data();
    void controlsApart();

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
    template <typename T> T *child(const char *name) const
    {
        return m_form->findChild<T *>(QLatin1String(name));
    }
    // The lines of changesFixture(), as the combo boxes choose them.
    void makeChangesForm();
    void chooseFilter(int filterIndex, int switchIndex);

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
    QVERIFY(m_form->rect().contains(view()->geometry()));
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
        // A gradient's colours round by where the view sits in the window: one step apart at most.
        const auto nearly = [](const QImage &a, const QImage &b) {
            if (a.size() != b.size())
                return false;
            for (int y = 0; y < a.height(); ++y) {
                for (int x = 0; x < a.width(); ++x) {
                    const QRgb p = a.pixel(x, y);
                    const QRgb q = b.pixel(x, y);
                    if (qAbs(qRed(p) - qRed(q)) > 1 || qAbs(qGreen(p) - qGreen(q)) > 1 ||
                        qAbs(qBlue(p) - qBlue(q)) > 1)
                        return false;
                }
            }
            return true;
        };
        QTRY_VERIFY(nearly(shownOnScreen(view()->viewport()), wholeRepaint()));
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

// Card calls, changes and errors as the program writes them.
static const QList<QPair<QString, LogLevel>> changesFixture = {
    {QStringLiteral("10:00:00 : Code 0 on DIORead1"), LogLevel::CardCall},
    {QStringLiteral("Switch 2: input 3 selected, was input 1"), LogLevel::Info},
    {QStringLiteral("DIO_Write1(0, 13, -1);"), LogLevel::CardCall},
    {QStringLiteral("10:00:00 : Code 5 on DIORead1"), LogLevel::FailedCardCall},
    {QStringLiteral("Switch health: switch 2 has used 90 % of its rated life (9 of 10 operations)"),
     LogLevel::Warning},
    {QStringLiteral("Switch 1: label \"switch 22\" changed to \"b\""), LogLevel::Info},
    {QStringLiteral("Card: Not Ready, Device removed"), LogLevel::Error},
};

void tst_LogForm::makeChangesForm()
{
    makeForm(LogStore::DefaultMaxLines, 0);
    for (const auto &[text, level] : changesFixture)
        m_store->append(text, level);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void tst_LogForm::chooseFilter(int filterIndex, int switchIndex)
{
    child<QComboBox>("FilterBox")->setCurrentIndex(filterIndex);
    child<QComboBox>("SwitchBox")->setCurrentIndex(switchIndex);
}

void tst_LogForm::filter_data()
{
    QTest::addColumn<int>("filterIndex");  // 0 all lines, 1 changes and errors
    QTest::addColumn<int>("switchIndex");  // 0 all switches, 1-5 switch 1-5
    QTest::addColumn<QList<int>>("shown"); // of changesFixture

    QTest::newRow("all") << 0 << 0 << QList<int>{0, 1, 2, 3, 4, 5, 6};
    QTest::newRow("changes and errors") << 1 << 0 << QList<int>{1, 3, 4, 5, 6};
    QTest::newRow("switch 2") << 0 << 2 << QList<int>{1, 4};
    QTest::newRow("switch 1, changes") << 1 << 1 << QList<int>{5};
    QTest::newRow("switch 5") << 0 << 5 << QList<int>{};
}

// The chosen lines shown, copied and kept up with as lines come in; back to all lines, all again.
void tst_LogForm::filter()
{
    QFETCH(int, filterIndex);
    QFETCH(int, switchIndex);
    QFETCH(QList<int>, shown);
    makeChangesForm();
    chooseFilter(filterIndex, switchIndex);

    QStringList expected;
    for (int i : shown)
        expected.append(changesFixture.at(i).first);
    QCOMPARE(view()->rowCount(), expected.size());
    for (qsizetype row = 0; row < expected.size(); ++row)
        QCOMPARE(view()->rowText(row), expected.at(row));
    QTest::keyClick(view(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), expected.join(QLatin1Char('\n')));

    // Lines written later go through the same filter.
    for (const auto &[text, level] : changesFixture)
        m_store->append(text, level);
    QTRY_COMPARE(view()->rowCount(), 2 * expected.size());
    for (qsizetype row = 0; row < expected.size(); ++row)
        QCOMPARE(view()->rowText(expected.size() + row), expected.at(row));

    chooseFilter(0, 0);
    QCOMPARE(view()->rowCount(), 2 * changesFixture.size());
    QCOMPARE(view()->rowText(2 * changesFixture.size() - 1), changesFixture.last().first);
}

// The filter's rows go with their lines as the front drops: the store's bound holds for them too.
void tst_LogForm::filterKeepsToTheKeptLines()
{
    makeForm(10, 0);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    chooseFilter(1, 0);
    for (int n = 0; n < 1000; ++n) {
        m_store->append(numbered(n), n % 2 ? LogLevel::Info : LogLevel::CardCall);
        if (n % 100 == 99)
            QTRY_COMPARE(view()->rowText(view()->rowCount() - 1), numbered(n));
    }
    QCOMPARE(view()->rowCount(), 1 + 5); // the note, then the 5 changes of the last 10 lines
    QCOMPARE(view()->rowText(0), QStringLiteral("990 earlier lines dropped"));
    QCOMPARE(view()->rowText(1), numbered(991));
    QCOMPARE(view()->rowText(5), numbered(999));
}

// Previous and Next go from match to match, in either case, over the shown lines only; each is
// selected and in sight, and following stops. At the end, a note and the match stays.
void tst_LogForm::search()
{
    makeForm(LogStore::DefaultMaxLines, 0);
    for (int n = 0; n < 300; ++n)
        m_store->append(n % 100 == 20 ? QStringLiteral("Marker %1").arg(n) : numbered(n),
                        n == 220 ? LogLevel::CardCall : LogLevel::Info);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    auto *previous = child<QPushButton>("FindPreviousButton");
    auto *next = child<QPushButton>("FindNextButton");
    auto *status = child<QLabel>("SearchStatus");
    QTest::keyClicks(child<QLineEdit>("SearchBox"), QStringLiteral("mARKER"));

    QScrollBar *bar = view()->verticalScrollBar();
    const auto isMarked = [&](int n) {
        const qsizetype rows = view()->viewport()->height() / view()->lineHeight();
        const qsizetype row = n; // no note, no filter: row n is line n
        return view()->selectedText() == QStringLiteral("Marker %1").arg(n) && row >= bar->value() &&
               row < bar->value() + rows && !view()->isFollowing() &&
               child<QPushButton>("PauseButton")->isChecked() && status->text().isEmpty();
    };
    QTest::mouseClick(previous, Qt::LeftButton);
    QVERIFY(isMarked(220));
    QTest::mouseClick(previous, Qt::LeftButton);
    QVERIFY(isMarked(120));
    QTest::mouseClick(previous, Qt::LeftButton);
    QVERIFY(isMarked(20));
    QTest::mouseClick(previous, Qt::LeftButton);
    QCOMPARE(status->text(), QStringLiteral("No earlier match"));
    QCOMPARE(view()->selectedText(), QStringLiteral("Marker 20"));
    QTest::keyClick(child<QLineEdit>("SearchBox"), Qt::Key_Return);
    QVERIFY(isMarked(120));

    // Hidden by the filter: "Marker 220" is a card call.
    chooseFilter(1, 0);
    QTest::mouseClick(next, Qt::LeftButton);
    QCOMPARE(status->text(), QStringLiteral("No later match"));
    chooseFilter(0, 0);
    QTest::mouseClick(next, Qt::LeftButton);
    QVERIFY(isMarked(220));

    // From the first line back there is nothing, the line itself included.
    bar->setValue(0);
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, rowPoint(0));
    child<QLineEdit>("SearchBox")->setText(numbered(0));
    QTest::mouseClick(previous, Qt::LeftButton);
    QCOMPARE(status->text(), QStringLiteral("No earlier match"));
}

// Pause keeps the rows in sight while lines come in and counts them; the count's button goes back
// to following. Scrolling up pauses the same way.
void tst_LogForm::pauseAndNewLines()
{
    makeForm(LogStore::DefaultMaxLines, 200);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    auto *pause = child<QPushButton>("PauseButton");
    auto *newLines = child<QPushButton>("NewLinesButton");
    QScrollBar *bar = view()->verticalScrollBar();
    QVERIFY(view()->isFollowing());
    QVERIFY(!newLines->isVisible());

    QTest::mouseClick(pause, Qt::LeftButton);
    QVERIFY(!view()->isFollowing());
    const QString top = view()->rowText(bar->value());
    for (int n = 200; n < 203; ++n)
        m_form->setLog(numbered(n));
    QTRY_COMPARE(view()->rowCount(), 203);
    QCOMPARE(view()->rowText(bar->value()), top);
    QVERIFY(newLines->isVisible());
    QCOMPARE(newLines->text(), QStringLiteral("3 new lines"));

    QTest::mouseClick(newLines, Qt::LeftButton);
    QVERIFY(view()->isFollowing());
    QVERIFY(!pause->isChecked());
    QVERIFY(!newLines->isVisible());
    QCOMPARE(bar->value(), bar->maximum());

    QTest::keyClick(view(), Qt::Key_PageUp);
    QVERIFY(pause->isChecked());
    m_form->setLog(numbered(203));
    QTRY_COMPARE(newLines->text(), QStringLiteral("1 new line"));
    QVERIFY(newLines->isVisible());
    QTest::mouseClick(pause, Qt::LeftButton);
    QVERIFY(view()->isFollowing());
    QVERIFY(!newLines->isVisible());
    QCOMPARE(view()->rowText(bar->value() + bar->pageStep() - 1), numbered(203));
}

void tst_LogForm::saveAs_data()
{
    QTest::addColumn<int>("filterIndex");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("all lines") << 0
                               << QByteArray("10:00:00 : Code 0 on DIORead1\n"
                                             "Switch 2: input 3 selected, was input 1\n"
                                             "DIO_Write1(0, 13, -1);\n"
                                             "10:00:00 : Code 5 on DIORead1\n"
                                             "Switch health: switch 2 has used 90 % of its rated life (9 of "
                                             "10 operations)\n"
                                             "Switch 1: label \"switch 22\" changed to \"b\"\n"
                                             "Card: Not Ready, Device removed\n"
                                             "Gr\xc3\xbc\xc3\x9f\x65 \xe2\x82\xac\n");
    QTest::newRow("changes and errors") << 1
                                        << QByteArray("Switch 2: input 3 selected, was input 1\n"
                                                      "10:00:00 : Code 5 on DIORead1\n"
                                                      "Switch health: switch 2 has used 90 % of its rated "
                                                      "life (9 of 10 operations)\n"
                                                      "Switch 1: label \"switch 22\" changed to \"b\"\n"
                                                      "Card: Not Ready, Device removed\n"
                                                      "Gr\xc3\xbc\xc3\x9f\x65 \xe2\x82\xac\n");
}

// The lines shown, in UTF-8, each ended by a line feed, over the file that was there.
void tst_LogForm::saveAs()
{
    QFETCH(int, filterIndex);
    QFETCH(QByteArray, bytes);
    makeChangesForm();
    m_store->append(QStringLiteral("Gr\u00fc\u00dfe \u20ac"), LogLevel::Warning);
    chooseFilter(filterIndex, 0);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.log"));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(4000, 'x'));
    old.close();

    QTest::mouseClick(child<QPushButton>("SaveAsButton"), Qt::LeftButton);
    auto *dialog = child<QFileDialog>("SaveLogDialog");
    QVERIFY(dialog && dialog->isVisible());
    dialog->selectFile(path);
    // Replacing a file asks first.
    QTimer::singleShot(0, this, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            box->button(QMessageBox::Yes)->click();
    });
    static_cast<QDialog *>(dialog)->accept(); // the dialog's Save
    QTRY_VERIFY(!child<QFileDialog>("SaveLogDialog"));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), bytes);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("bench.log")});
}

void tst_LogForm::saveAsFails()
{
    makeChangesForm();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("no folder/bench.log"));
    QTest::mouseClick(child<QPushButton>("SaveAsButton"), Qt::LeftButton);
    auto *dialog = child<QFileDialog>("SaveLogDialog");
    QVERIFY(dialog);
    emit dialog->fileSelected(path);
    dialog->reject();
    auto *box = child<QMessageBox>("SaveLogError");
    QVERIFY(box && box->isVisible());
    QVERIFY2(box->text().contains(path), qPrintable(box->text()));
    box->accept();
    QVERIFY(!QFile::exists(path));
}

// At the smallest size the window takes and at a large one, every control shows whole, inside
// the window, and none covers another.
void tst_LogForm::controlsApart_data()
{
    QTest::addColumn<bool>("smallest");
    QTest::newRow("smallest") << true;
    QTest::newRow("large") << false;
}

void tst_LogForm::controlsApart()
{
    QFETCH(bool, smallest);
    makeForm(LogStore::DefaultMaxLines, 300);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QTest::mouseClick(child<QPushButton>("PauseButton"), Qt::LeftButton);
    m_form->setLog(QStringLiteral("one more"));
    QTRY_VERIFY(child<QPushButton>("NewLinesButton")->isVisible());
    child<QLabel>("SearchStatus")->setText(QStringLiteral("No earlier match"));
    m_form->resize(smallest ? m_form->minimumSizeHint() : QSize(1400, 1000));
    QTRY_VERIFY(view()->height() > 2 * view()->lineHeight());

    const QList<QWidget *> controls = m_form->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    QList<QWidget *> shown;
    for (QWidget *w : controls) {
        if (!w->isVisible())
            continue;
        QVERIFY2(m_form->rect().contains(w->geometry()), qPrintable(w->objectName()));
        QVERIFY2(w->width() >= w->minimumSizeHint().width(), qPrintable(w->objectName()));
        for (QWidget *other : std::as_const(shown))
            QVERIFY2(!w->geometry().intersects(other->geometry()),
                     qPrintable(w->objectName() + QLatin1String(" / ") + other->objectName()));
        shown.append(w);
    }
    QCOMPARE(shown.size(), 10);
}

QTEST_MAIN(tst_LogForm)
#include "tst_logform.moc"
