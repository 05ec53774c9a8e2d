#include "app/trelaypanel.h"
#include "app/tvarnelform.h"
#include "support/chosencardform.h"
#include "support/windowprobe.h"
#include "windows/taboutform.h"

#include <QCheckBox>
#include <QFrame>
#include <QGraphicsProxyWidget>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <memory>

namespace {

// Sends keys as the window system does, to the window itself and with only the modifiers that
// are held: QTest::keyClick would press the modifier keys anew with every click.
class Keyboard {
public:
    // The caller keeps ownership of the window, which has to outlive this object. A widget's
    // windowHandle() is null until its native window exists, so construct this after the form has
    // been shown.
    explicit Keyboard(QWindow *window)
        : m_window(window)
    {
    }

    // Steps separated by spaces:
    //   +Ctrl +Alt +Shift +Meta   press and hold a modifier    -Ctrl ...   release it
    //   F12                       press and release F12 with the held modifiers
    //   F12hold                   F12 held until it repeats once, then released
    //   A                         press and release the letter A
    //   keyClick                  QTest::keyClick(window, F12, Ctrl+Alt+Shift)
    //   tick                      a readback tick runs to its end
    void play(TVarnelForm &form, const QString &steps)
    {
        for (const QString &step : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (step.startsWith(QLatin1Char('+')) || step.startsWith(QLatin1Char('-'))) {
                // mid(1) drops the sign, so "+Ctrl" looks up "Ctrl".
                const auto [key, modifier] = modifierKey(step.mid(1));
                const bool press = step.startsWith(QLatin1Char('+'));
                // The held set changes before the event is sent: a modifier's own press already
                // carries its flag, and its release no longer does. Sending first would reverse
                // both.
                if (press)
                    m_held |= modifier;
                else
                    m_held &= ~modifier;
                send(press, key);
            } else if (step == QStringLiteral("F12")) {
                send(true, Qt::Key_F12);
                send(false, Qt::Key_F12);
            } else if (step == QStringLiteral("F12hold")) {
                send(true, Qt::Key_F12);
                // The second press has the auto-repeat flag and no release before it, as when a
                // key is kept down.
                send(true, Qt::Key_F12, true);
                send(false, Qt::Key_F12);
            } else if (step == QStringLiteral("A")) {
                send(true, Qt::Key_A, false, QStringLiteral("a"));
                send(false, Qt::Key_A, false, QStringLiteral("a"));
            } else if (step == QStringLiteral("keyClick")) {
                // Goes past m_held: the modifiers travel with the click and are pressed and
                // released by Qt Test itself, so the held set is the same afterwards.
                QTest::keyClick(m_window, Qt::Key_F12,
                                Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
            } else if (step == QStringLiteral("tick")) {
                // Disarms directly through the probe, so the outcome does not depend on when a
                // timer fires.
                probe(form).disarmDebugChord();
            } else {
                // QFAIL records the failure and returns from play, so the remaining steps are not
                // sent.
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
            }
        }
    }

private:
    // Pairs the key code for the event with the flag kept in m_held; a name other than the first
    // three gives Meta.
    static std::pair<Qt::Key, Qt::KeyboardModifier> modifierKey(const QString &name)
    {
        if (name == QStringLiteral("Ctrl"))
            return {Qt::Key_Control, Qt::ControlModifier};
        if (name == QStringLiteral("Alt"))
            return {Qt::Key_Alt, Qt::AltModifier};
        if (name == QStringLiteral("Shift"))
            return {Qt::Key_Shift, Qt::ShiftModifier};
        return {Qt::Key_Meta, Qt::MetaModifier};
    }

    // Sends one key event with the modifiers held at this moment. The text matters for letters
    // only, since an editor inserts the event's text and not its key code.
    void send(bool press, Qt::Key key, bool repeat = false, const QString &text = QString())
    {
        qt_handleKeyEvent(m_window, press ? QEvent::KeyPress : QEvent::KeyRelease, key, m_held, text, repeat);
        // Lets events posted in response to the key run before the next step or check.
        QCoreApplication::processEvents();
    }

    QWindow *m_window;
    // Starts empty, as QFlags initialises itself to zero, and lasts from one play call to the next
    // on the same object.
    Qt::KeyboardModifiers m_held;
};

// The button lives in the graphics scene through its proxy, so a click must go to the view's
// viewport. This maps the proxy's centre from scene to viewport coordinates; call it again for
// each click, because the view can change size in between.
QPoint viewportPosOf(TVarnelForm &form, QGraphicsProxyWidget *proxy)
{
    return probe(form).RelayPanel()->mapFromScene(proxy->sceneBoundingRect().center());
}

} // namespace

// Qt Test finds the slots by name: initTestCase and cleanupTestCase run once around everything,
// init and cleanup around every data row, and a slot ending in _data supplies the rows for the
// test it is named after.
class TstDebugPanel final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void chord_data();
    void chord();
    void chordWhereverTheFocusIs_data();
    void chordWhereverTheFocusIs();
    void heightRule_data();
    void heightRule();
    void panelOpensAndClosesTheWindowBelow_data();
    void panelOpensAndClosesTheWindowBelow();
    void showLogShowsTheLogWindow();
    void helpPopupWhileThePointerIsOverHelp();
    void helpClickShowsAbout();

private:
    // Has to exist as long as windows are created, because the environment variables point into
    // it; QTemporaryDir deletes the folder when it is destroyed.
    std::unique_ptr<QTemporaryDir> m_documents;
    QByteArray m_savedDataHome;
    std::unique_ptr<TVarnelForm> m_form;
};

// Every start of the window writes the default configuration and registers the file type: both
// go to a temporary folder, also when the test is run by hand rather than by CTest.
void TstDebugPanel::initTestCase()
{
    m_documents = std::make_unique<QTemporaryDir>();
    QVERIFY(m_documents->isValid());
    // Read before the next lines overwrite it, so that cleanupTestCase can put it back.
    m_savedDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("TQM540_SHARED_DOCUMENTS", m_documents->filePath(QStringLiteral("documents")).toUtf8());
    qputenv("XDG_DATA_HOME", m_documents->filePath(QStringLiteral("data")).toUtf8());
}

void TstDebugPanel::cleanupTestCase()
{
    qunsetenv("TQM540_SHARED_DOCUMENTS");
    qputenv("XDG_DATA_HOME", m_savedDataHome);
}

void TstDebugPanel::init()
{
    // Created after initTestCase has redirected the folders, since starting the window already
    // writes files.
    m_form = windowOnChosenCard();
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    m_form->activateWindow();
    // Without an active window, keyboard focus would not settle on a widget, and the focus checks
    // in the tests would time out.
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
}

void TstDebugPanel::cleanup()
{
    // Destroys the window after every row, so an armed flag or a shown button cannot leak into the
    // next one.
    m_form.reset();
}

// The rows spell out a small state machine. F12 with Ctrl, Alt and Shift held arms; a second such
// F12 while still armed shows the button and leaves the flag armed. Another key, a modifier press
// or a tick disarms, whereas releasing a modifier does not. Once shown, the button stays.
void TstDebugPanel::chord_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<bool>("armed");
    QTest::addColumn<bool>("shown");

    const QString held = QStringLiteral("+Ctrl +Alt +Shift ");
    QTest::newRow("nothing") << QString() << false << false;
    QTest::newRow("once") << held + QStringLiteral("F12") << true << false;
    QTest::newRow("twice") << held + QStringLiteral("F12 F12") << true << true;
    // The repeated press counts as the second F12, so holding the key is enough.
    QTest::newRow("held until it repeats") << held + QStringLiteral("F12hold") << true << true;
    QTest::newRow("modifiers pressed in another order")
        << QStringLiteral("+Shift +Alt +Ctrl F12 F12") << true << true;
    QTest::newRow("Meta held as well") << held + QStringLiteral("+Meta F12 F12") << true << true;
    // A disarms, so the second F12 is a first one again: it arms but shows nothing.
    QTest::newRow("another key between") << held + QStringLiteral("F12 A F12") << true << false;
    QTest::newRow("another key after the first") << held + QStringLiteral("F12 A") << false << false;
    // Pressing Shift again disarms, and the last F12 arms anew, hence armed but not shown.
    QTest::newRow("a modifier pressed again between")
        << held + QStringLiteral("F12 -Shift +Shift F12") << true << false;
    QTest::newRow("a modifier released after the first")
        << held + QStringLiteral("F12 -Alt") << true << false;
    QTest::newRow("F12 without Alt") << QStringLiteral("+Ctrl +Shift F12 F12") << false << false;
    QTest::newRow("F12 alone") << QStringLiteral("F12 F12") << false << false;
    QTest::newRow("a readback tick between") << held + QStringLiteral("F12 tick F12") << true << false;
    // The last tick clears the flag but does not hide the button.
    QTest::newRow("ticks before and after")
        << QStringLiteral("tick ") + held + QStringLiteral("F12 F12 tick") << false << true;
    QTest::newRow("shown stays shown") << held + QStringLiteral("F12 F12 A tick") << false << true;
    // Each keyClick presses the three modifiers anew, and a modifier press disarms.
    QTest::newRow("two keyClicks") << QStringLiteral("keyClick keyClick") << true << false;
}

void TstDebugPanel::chord()
{
    QFETCH(QString, steps);
    QFETCH(bool, armed);
    QFETCH(bool, shown);

    Keyboard(m_form->windowHandle()).play(*m_form, steps);
    QCOMPARE(probe(*m_form).bMakeDebugVisibleArmed(), armed);
    // The proxy in the scene and the widget embedded in it each have a visible state, and both
    // must agree.
    QCOMPARE(probe(*m_form).DebugDetailsButtonProxy()->isVisible(), shown);
    QCOMPARE(probe(*m_form).DebugDetailsButton()->isVisible(), shown);
    // The chord shows the button only; the panel stays as it was.
    QVERIFY(probe(*m_form).DebugPanel()->isHidden());
}

void TstDebugPanel::chordWhereverTheFocusIs_data()
{
    QTest::addColumn<QString>("focus");
    QTest::newRow("label editor in the relay panel") << QStringLiteral("Edit");
    QTest::newRow("option box on the debug panel") << QStringLiteral("bAnimated");
}

// The keys also reach the focused widget: typed letters land in the label editor.
void TstDebugPanel::chordWhereverTheFocusIs()
{
    QFETCH(QString, focus);

    if (focus == QStringLiteral("Edit")) {
        // A hidden item cannot take focus, so the proxy is shown first. Focus is then passed down
        // the chain that keys follow: view, proxy, embedded editor.
        probe(*m_form).EditProxy()->show();
        probe(*m_form).RelayPanel()->setFocus();
        probe(*m_form).EditProxy()->setFocus();
        probe(*m_form).Edit()->setFocus();
        QTRY_VERIFY(probe(*m_form).Edit()->hasFocus());
    } else {
        // The panel is shown directly, without the chord, because a box on a hidden panel could
        // not get focus.
        probe(*m_form).DebugPanel()->show();
        probe(*m_form).bAnimated()->setFocus();
        QTRY_VERIFY(probe(*m_form).bAnimated()->hasFocus());
    }

    Keyboard keys(m_form->windowHandle());
    // F12 arms, the three releases leave it armed, and the final A disarms. Both letters are typed
    // with no modifier held, which is why the editor ends up with "aa".
    keys.play(*m_form, QStringLiteral("A +Ctrl +Alt +Shift F12 -Ctrl -Alt -Shift A"));
    QVERIFY(!probe(*m_form).bMakeDebugVisibleArmed());
    // The first sequence released everything, so this one starts from an empty held set and needs
    // both presses of F12 again.
    keys.play(*m_form, QStringLiteral("+Ctrl +Alt +Shift F12 F12"));
    QVERIFY(probe(*m_form).DebugDetailsButtonProxy()->isVisible());
    if (focus == QStringLiteral("Edit"))
        QCOMPARE(probe(*m_form).Edit()->text(), QStringLiteral("aa"));
}

void TstDebugPanel::heightRule_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("opening");
    QTest::addColumn<int>("result");

    // H +- 64 + 0.5, ties to the even neighbour.
    QTest::newRow("537 opens") << 537 << true << 602;
    // 602 - 64 + 0.5 = 538.5 goes to the even 538. A window opened from 537 therefore closes one
    // pixel taller than it began, while 538 and 498 return to themselves.
    QTest::newRow("602 closes") << 602 << false << 538;
    QTest::newRow("538 opens") << 538 << true << 602;
    QTest::newRow("498 opens") << 498 << true << 562;
    QTest::newRow("562 closes") << 562 << false << 498;
    // 603 - 64 + 0.5 = 539.5, where the even neighbour is the upper one, 540.
    QTest::newRow("603 closes") << 603 << false << 540;
}

void TstDebugPanel::heightRule()
{
    QFETCH(int, height);
    QFETCH(bool, opening);
    QFETCH(int, result);
    // Tests the arithmetic alone; panelOpensAndClosesTheWindowBelow checks the same rule on a real
    // window.
    QCOMPARE(WindowProbe::heightWithDebugPanel(height, opening), result);
}

void TstDebugPanel::panelOpensAndClosesTheWindowBelow_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("opened");
    QTest::addColumn<int>("closed");
    QTest::newRow("537") << 537 << 602 << 538;
    QTest::newRow("538") << 538 << 602 << 538;
    QTest::newRow("498, as created") << 498 << 562 << 498;
}

// Clicks on the debug details button in the relay panel: the window grows by the panel below
// the status bar, and the relay panel keeps its height (give or take the rounding's pixel).
void TstDebugPanel::panelOpensAndClosesTheWindowBelow()
{
    QFETCH(int, height);
    QFETCH(int, opened);
    QFETCH(int, closed);

    TVarnelForm &f = *m_form;
    f.resize(1093, height);
    QTRY_COMPARE(f.height(), height);
    // The layout may follow the resize later, so this waits before the height is taken as the
    // reference: 537 - 49 - 22 = 466.
    QTRY_COMPARE(probe(f).RelayPanel()->height(), height - 49 - 22);
    const int relayHeight = probe(f).RelayPanel()->height();

    Keyboard(f.windowHandle()).play(f, QStringLiteral("+Ctrl +Alt +Shift F12 F12"));
    QVERIFY(probe(f).DebugDetailsButtonProxy()->isVisible());

    QTest::mouseClick(probe(f).RelayPanel()->viewport(), Qt::LeftButton, {},
                      viewportPosOf(f, probe(f).DebugDetailsButtonProxy()));
    QVERIFY(probe(f).DebugPanel()->isVisible());
    QTRY_COMPARE(f.height(), opened);
    QTRY_COMPARE(probe(f).DebugPanel()->geometry(), QRect(0, opened - 64, 1093, 64));
    // QRect::bottom() is the last row inside the rectangle, so one is added to get the edge where
    // the debug panel begins.
    QCOMPARE(probe(f).StatusBar1()->geometry().bottom() + 1, opened - 64);
    // From 537 the window opens to 602, so the relay panel gains 602 - 64 - 537 = 1 pixel; from
    // 498 it gains none.
    QCOMPARE(probe(f).RelayPanel()->height(), relayHeight + (opened - 64 - height));

    QTest::mouseClick(probe(f).RelayPanel()->viewport(), Qt::LeftButton, {},
                      viewportPosOf(f, probe(f).DebugDetailsButtonProxy()));
    QVERIFY(probe(f).DebugPanel()->isHidden());
    QTRY_COMPARE(f.height(), closed);
    QTRY_COMPARE(probe(f).StatusBar1()->geometry().bottom() + 1, closed);
    // The rounding pixel stays after closing: 538 - 537 = 1 for the first row, 0 for the others.
    QCOMPARE(probe(f).RelayPanel()->height(), relayHeight + (closed - height));
}

void TstDebugPanel::showLogShowsTheLogWindow()
{
    QWidget logWindow;
    m_form->setLogWindow(&logWindow);
    // Calls the click handler directly, since the chord and the real click have their own tests.
    // Button1 becomes visible only with the panel open.
    probe(*m_form).DebugDetailsButtonClick();
    QVERIFY(probe(*m_form).Button1()->isVisible());
    QTest::mouseClick(probe(*m_form).Button1(), Qt::LeftButton);
    QVERIFY(logWindow.isVisible());
    // Both windows must stay usable side by side, so the log may not block the main window.
    QVERIFY(!logWindow.isModal());
    QVERIFY(m_form->isVisible());
}

void TstDebugPanel::helpPopupWhileThePointerIsOverHelp()
{
    TVarnelForm &f = *m_form;
    QVERIFY(!probe(f).HelpPopup()->isVisible());

    QTest::mouseMove(probe(f).HelpButton(), QPoint(40, 11));
    QTRY_VERIFY(probe(f).HelpPopup()->isVisible());
    // 640 x 64, centred on the button's height, its left edge past the Health button beside it
    // (which it once covered), and not above the screen.
    const QRect health(probe(f).HealthButton()->mapToGlobal(QPoint(0, 0)), probe(f).HealthButton()->size());
    const QRect popup = probe(f).HelpPopup()->geometry();
    QCOMPARE(popup.size(), QSize(640, 64));
    QVERIFY(!popup.intersects(health));
    const QRect screen = probe(f).HelpButton()->screen()->availableGeometry();
    QVERIFY(popup.top() >= screen.top());
    const QPoint buttonTopRight =
        probe(f).HelpButton()->mapToGlobal(QPoint(probe(f).HelpButton()->width(), 0));
    if (buttonTopRight.y() - 21 >= screen.top())
        QCOMPARE(popup.y(), buttonTopRight.y() - 21);
    QCOMPARE(probe(f).HelpMemo()->geometry(), QRect(12, 0, 628, 64));
    QVERIFY(!probe(f).HelpPopup()->isActiveWindow());

    QTest::mouseMove(probe(f).HelpButton(), QPoint(70, 5));
    QVERIFY(probe(f).HelpPopup()->isVisible());

    QTest::mouseMove(probe(f).RelayPanel()->viewport(), QPoint(500, 200));
    QTRY_VERIFY(!probe(f).HelpPopup()->isVisible());
    QTest::mouseMove(probe(f).HelpButton(), QPoint(10, 10));
    QTRY_VERIFY(probe(f).HelpPopup()->isVisible());
    QTest::mouseMove(probe(f).HeaderPanel(), QPoint(600, 40));
    QTRY_VERIFY(!probe(f).HelpPopup()->isVisible());
}

void TstDebugPanel::helpClickShowsAbout()
{
    QPixmap logo(291, 76);
    // A new QPixmap has undefined contents until it is filled.
    logo.fill(Qt::white);
    // Must exist before the click: the test never hands it to the main window, yet the click has
    // to show this very form.
    TAboutForm about(logo);
    QVERIFY(!about.isVisible());

    QTest::mouseMove(probe(*m_form).HelpButton(), QPoint(40, 11));
    QTRY_VERIFY(probe(*m_form).HelpPopup()->isVisible());
    QTest::mouseClick(probe(*m_form).HelpButton(), Qt::LeftButton, {}, QPoint(40, 11));
    QTRY_VERIFY(about.isVisible());
    QVERIFY(!about.isModal());
    QVERIFY(about.CopyrightLabel->text().startsWith(QStringLiteral("TQM540 RF Switch Build: ")));
    // The popup stays until the pointer leaves the button.
    QVERIFY(probe(*m_form).HelpPopup()->isVisible());
    QTest::mouseMove(probe(*m_form).RelayPanel()->viewport(), QPoint(500, 200));
    QTRY_VERIFY(!probe(*m_form).HelpPopup()->isVisible());
}

// Supplies main() with a QApplication, which widgets need. The moc output is included below
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TstDebugPanel)
#include "tst_debugpanel.moc"
