/*
 * Qt Test cases that operate switches of a simulated unit and check that the resulting operation
 * counts, life warnings and store errors reach the user. Test selections go in through select(),
 * whose switch index starts at 0 while the texts count from 1, and the results are read from the
 * widgets through probe(). The environment is redirected once for the whole run, whereas init()
 * and cleanup() open and close a window around each test and each data row. The store test
 * replaces that window with one of its own, because its health store must be in place before the
 * form starts.
 */
#include "app/trelaypanel.h"
#include "app/tvarnelform.h"
#include "base/logstore.h"
#include "hardware/manualclock.h"
#include "hardware/simulatedcard.h"
#include "hardware/switchcontroller.h"
#include "health/switchhealth.h"
#include "healthview/healthwindow.h"
#include "relayview/trelayframe.h"
#include "support/shownwindow.h"
#include "support/simulatedwindow.h"
#include "support/windowprobe.h"
#include "unit/switchunit.h"
#include "unprivileged.h"

#include <QApplication>
#include <QFile>
#include <QGraphicsRectItem>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include <memory>
#include <optional>
#include <unistd.h>

// Where the main window meets the switch health: the header button, the status bar's warning and
// the tooltip over a relay's body, on a simulated unit fed through the card control.
class TestMainWindowHealth : public QObject, private SimulatedWindow {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void healthButtonNextToHelpOpensTheWindow();
    void bodyToolTipShowsOperationsAndLifeShare();
    void statusBarWarnsAtNinetyPercent();
    void storeTroubleIsShown_data();
    void storeTroubleIsShown();

private:
    // Lives for the whole run; destroying it deletes the folder with its contents.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestMainWindowHealth::initTestCase()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // Must run before the first window opens, so that paths taken from these variables lead into
    // the temporary folder and not to the user's own data. Each variable gets a subfolder named
    // after itself.
    for (const char *name : {"TQM540_SHARED_DOCUMENTS", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        qputenv(name, m_dir->filePath(QString::fromLatin1(name)).toUtf8());
}

void TestMainWindowHealth::cleanupTestCase()
{
    m_dir.reset();
}

void TestMainWindowHealth::init()
{
    QVERIFY(openWindow());
}

void TestMainWindowHealth::cleanup()
{
    closeWindow();
}

void TestMainWindowHealth::healthButtonNextToHelpOpensTheWindow()
{
    QCOMPARE(probe(*m_form).HealthButton()->text(), QStringLiteral("Health"));
    // Help ends at x 184 + 80 = 264, so the two buttons stand 8 pixels apart.
    QCOMPARE(probe(*m_form).HealthButton()->geometry(), QRect(272, 8, 80, 22));
    QCOMPARE(probe(*m_form).HelpButton()->geometry(), QRect(184, 8, 80, 22));
    QCOMPARE(probe(*m_form).HealthButton()->focusPolicy(), Qt::NoFocus);

    select(0, ilLeft);
    QTest::mouseClick(probe(*m_form).HealthButton(), Qt::LeftButton);
    HealthWindow *window = probe(*m_form).healthWindow();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QCOMPARE(window->windowTitle(), QStringLiteral("Health"));
    // The table's rows start at the right input: with ilRight 1 and ilLeft 3, the left input is
    // row 2.
    const int leftRow = ilLeft - ilRight;
    QCOMPARE(window->table()->item(leftRow, HealthWindow::OperationsColumn)->text(), QStringLiteral("1"));
    QCOMPARE(window->table()->item(leftRow, HealthWindow::ConfirmedColumn)->text(), QStringLiteral("1"));
}

void TestMainWindowHealth::bodyToolTipShowsOperationsAndLifeShare()
{
    // The switch starts at its right input, so top and bottom are one operation each. Two of
    // 2,000,000 is 0.0001 %, which the tooltip rounds to 0.0 %.
    select(1, ilTop);
    select(1, ilBottom);
    select(1, ilBottom); // a re-drive: no operation
    QGraphicsRectItem *body = probe(*m_form).Relays()[1]->Rectangle1;
    const QPoint at = probe(*m_form).RelayPanel()->mapFromScene(body->sceneBoundingRect().center());
    QWidget *viewport = probe(*m_form).RelayPanel()->viewport();
    // The event is built by hand, so the test need not hover until Qt's tooltip delay has passed.
    QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QStringLiteral("Operations: 2\nRated life used: 0.0 % of 2,000,000"));
    QToolTip::hideText();
}

void TestMainWindowHealth::statusBarWarnsAtNinetyPercent()
{
    QVERIFY(probe(*m_form).HealthLabel()->isHidden());
    // Index 2 is the switch shown as 3. With a rated life of two operations, the first selection
    // uses 50 % and the second 100 %; the warning names the 90 % threshold crossed, not the share
    // reached.
    m_form->unit().health().setRatedLife(2, 2);
    select(2, ilTop);
    QVERIFY(probe(*m_form).HealthLabel()->isHidden()); // 50 %
    // Only lines logged from here on are searched, and comparing the whole list below also proves
    // that the warning is logged just once.
    const qsizetype mark = m_form->unit().log().lineCount();
    select(2, ilRight);
    QVERIFY(probe(*m_form).HealthLabel()->isVisible());
    QCOMPARE(probe(*m_form).HealthLabel()->text(), QStringLiteral("Switch 3: 90 % of rated life used"));
    QStringList healthLines;
    for (qsizetype i = mark; i < m_form->unit().log().lineCount(); ++i) {
        if (m_form->unit().log().line(i).startsWith(QLatin1String("Switch health:")))
            healthLines << m_form->unit().log().line(i);
    }
    QCOMPARE(healthLines,
             QStringList{QStringLiteral(
                 "Switch health: switch 3 has used 90 % of its rated life (2 of 2 operations)")});
}

// A damaged store kept aside, or counters that cannot be written, show in the status bar and in
// the Health window, not only in the log.
void TestMainWindowHealth::storeTroubleIsShown_data()
{
    // "kind" picks the fault to set up, "shown" is the label's exact text and "said" a fragment of
    // its tooltip.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("said");
    QTest::newRow("damaged") << "damaged"
                             << "Health counters were damaged: kept aside"
                             << "kept as";
    QTest::newRow("not writable") << "unwritable"
                                  << "Health counters cannot be saved"
                                  << "Cannot write";
}

void TestMainWindowHealth::storeTroubleIsShown()
{
    QFETCH(QString, kind);
    QFETCH(QString, shown);
    QFETCH(QString, said);
    if (kind == u"unwritable" && ::geteuid() != 0)
        QSKIP("needs root, to act as a user who may not write the folder");
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("health.json"));
    if (kind == u"damaged") {
        QFile file(store);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The JSON object lacks its closing brace, so it cannot be parsed.
        file.write("{\"format\": 1");
    }
    // The unprivileged user may enter the folder but not write in it.
    QVERIFY(QFile::setPermissions(dir.path(),
                                  QFile::permissions(dir.path()) | QFile::ExeOther | QFile::ReadOther));

    // The form from init() is destroyed here, and cleanup() closes this one instead.
    m_form = std::make_unique<TVarnelForm>(std::make_unique<SimulatedCard>(*m_clock), *m_clock, QString());
    m_form->unit().health().setStorePath(store);
    QVERIFY(showStarted(*m_form));
    // Gives the counters something to save.
    select(0, ilLeft);
    {
        std::optional<ActAsUnprivilegedUser> unprivileged;
        // The optional ends with the block, so only flush() runs as the other user.
        if (kind == u"unwritable")
            unprivileged.emplace();
        m_form->unit().health().flush();
    }

    QVERIFY(probe(*m_form).HealthLabel()->isVisible());
    QCOMPARE(probe(*m_form).HealthLabel()->text(), shown);
    QVERIFY2(probe(*m_form).HealthLabel()->toolTip().contains(said),
             qPrintable(probe(*m_form).HealthLabel()->toolTip()));
    QTest::mouseClick(probe(*m_form).HealthButton(), Qt::LeftButton);
    QVERIFY(probe(*m_form).healthWindow());
    QVERIFY(probe(*m_form).healthWindow()->storeNote()->isVisible());
    // The note must name the store's full path, so the user can find the file.
    QVERIFY(probe(*m_form).healthWindow()->storeNote()->text().contains(store));
}

QTEST_MAIN(TestMainWindowHealth)
#include "tst_mainwindowhealth.moc"
