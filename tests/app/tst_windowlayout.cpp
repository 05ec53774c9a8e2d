#include "app/elidedlabel.h"
#include "app/tvarnelform.h"
#include "hardware/manualclock.h"
#include "hardware/simulatedcard.h"
#include "hardware/switchcontroller.h"
#include "health/switchhealth.h"
#include "support/shownwindow.h"
#include "support/simulatedwindow.h"
#include "support/windowprobe.h"
#include "unit/switchunit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolTip>

#include <memory>

namespace {

// Why a header or status-bar control does not show its whole text at its size; empty when it does.
QString cutText(const QWidget *w)
{
    if (const auto *elided = qobject_cast<const ElidedLabel *>(w))
        return elided->isElided() ? elided->text() : QString();
    if (const auto *label = qobject_cast<const QLabel *>(w)) {
        const bool fits = label->wordWrap() ? label->heightForWidth(label->width()) <= label->height()
                                            : label->sizeHint().width() <= label->width();
        return fits ? QString() : label->text();
    }
    if (const auto *button = qobject_cast<const QAbstractButton *>(w)) {
        const bool fits = button->sizeHint().width() <= button->width() &&
                          button->fontMetrics().height() <= button->height();
        return fits ? QString() : button->text();
    }
    return {};
}

QString describe(const QWidget *w)
{
    QString text;
    if (const auto *label = qobject_cast<const QLabel *>(w))
        text = label->text();
    else if (const auto *button = qobject_cast<const QAbstractButton *>(w))
        text = button->text();
    const QRect g = w->geometry();
    return QStringLiteral("%1 \"%2\" at (%3, %4) %5 x %6")
        .arg(w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName(),
             text.left(40))
        .arg(g.x())
        .arg(g.y())
        .arg(g.width())
        .arg(g.height());
}

} // namespace

// The main window's header and status bar lay their controls out side by side: whatever the
// remote control, the card and the switch health show, no control covers another or is cut off,
// and no text widens the window.
class TestWindowLayout : public QObject, private SimulatedWindow {
    Q_OBJECT

private slots:
    void cleanup();
    void controlsNeitherOverlapNorAreCut_data();
    void controlsNeitherOverlapNorAreCut();
    void longPathAndMessageKeepTheWindowWidth();

private:
    void start(bool simulated);
    // Two of a rated life of two operations used on the first count switches: past the warning.
    void wearOut(int count);
};

void TestWindowLayout::start(bool simulated)
{
    QVERIFY(openWindow(simulated ? QStringLiteral("asked for") : QString()));
}

void TestWindowLayout::cleanup()
{
    closeWindow();
}

void TestWindowLayout::wearOut(int count)
{
    for (int r = 0; r < count; ++r) {
        m_form->unit().health().setRatedLife(r, 2);
        select(r, ilTop);
        select(r, ilRight);
    }
}

void TestWindowLayout::controlsNeitherOverlapNorAreCut_data()
{
    QTest::addColumn<bool>("simulated");
    QTest::addColumn<bool>("listening");
    QTest::addColumn<SwitchUnit::RemoteState>("remote");
    QTest::addColumn<QString>("refused"); // what a click tried during the lock-out
    QTest::addColumn<int>("worn");        // switches the health warning names
    QTest::addColumn<QString>("error");   // in the status bar: "communication" or "feedback"

    using RS = SwitchUnit::RemoteState;
    QTest::newRow("remote off") << false << false << RS::Local << QString() << 0 << QString();
    QTest::newRow("remote on, local") << false << true << RS::Local << QString() << 0 << QString();
    QTest::newRow("remote on, a script in control")
        << false << true << RS::Remote << QString() << 0 << QString();
    QTest::newRow("lock-out") << false << true << RS::RwLock << QString() << 0 << QString();
    QTest::newRow("lock-out, a click refused")
        << false << true << RS::RwLock << QStringLiteral("Switch selection") << 0 << QString();
    QTest::newRow("lock-out, a label edit refused")
        << false << true << RS::RwLock << QStringLiteral("Label editing") << 0 << QString();
    QTest::newRow("simulated card") << true << false << RS::Local << QString() << 0 << QString();
    QTest::newRow("health warning on every switch")
        << false << false << RS::Local << QString() << 5 << QString();
    QTest::newRow("health warning and a feedback error")
        << false << false << RS::Local << QString() << 1 << QStringLiteral("feedback");
    QTest::newRow("simulated, a feedback error")
        << true << false << RS::Local << QString() << 0 << QStringLiteral("feedback");
    QTest::newRow("everything at once")
        << true << true << RS::RwLock << QStringLiteral("Load") << 5 << QStringLiteral("communication");
}

void TestWindowLayout::controlsNeitherOverlapNorAreCut()
{
    QFETCH(bool, simulated);
    QFETCH(bool, listening);
    QFETCH(SwitchUnit::RemoteState, remote);
    QFETCH(QString, refused);
    QFETCH(int, worn);
    QFETCH(QString, error);

    start(simulated);
    if (listening)
        m_form->setRemoteListening(QStringLiteral("127.0.0.1:5025"), 2);
    m_form->unit().setRemoteState(remote);
    if (!refused.isEmpty())
        QVERIFY(probe(*m_form).refusedWhileLocked(refused));
    if (worn > 0) {
        wearOut(worn);
        QVERIFY(probe(*m_form).HealthLabel()->isVisibleTo(m_form.get()));
    }
    if (error == QLatin1String("communication")) {
        m_card->setAttached(false);
        m_form->unit().controller().ReadbackTimerTimer();
        QVERIFY(probe(*m_form).Error()->text().startsWith(QLatin1String("Communications Error")));
    } else if (error == QLatin1String("feedback")) {
        m_card->setStuck(4, true);
        select(4, ilBottom);
        QVERIFY(probe(*m_form).Error()->text().startsWith(
            QLatin1String("Error: Switch position feedback error")));
    }
    QApplication::processEvents(); // the layouts' pending requests
    QCOMPARE(m_form->size(), QSize(1093, 498));

    for (QWidget *bar : {static_cast<QWidget *>(probe(*m_form).HeaderPanel()),
                         static_cast<QWidget *>(probe(*m_form).StatusBar1())}) {
        QList<QWidget *> shown;
        for (QWidget *w : bar->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (!w->isWindow() && w->isVisibleTo(m_form.get()))
                shown << w;
        }
        for (qsizetype i = 0; i < shown.size(); ++i) {
            QWidget *a = shown[i];
            QVERIFY2(bar->rect().contains(a->geometry()),
                     qPrintable(describe(a) + QStringLiteral(" sticks out")));
            const QString cut = cutText(a);
            QVERIFY2(cut.isEmpty(), qPrintable(describe(a) + QStringLiteral(" is cut off")));
            for (qsizetype j = i + 1; j < shown.size(); ++j) {
                QWidget *b = shown[j];
                // Side by side, and apart: texts that touch read as one.
                const QRect left = a->x() <= b->x() ? a->geometry() : b->geometry();
                const QRect right = a->x() <= b->x() ? b->geometry() : a->geometry();
                QVERIFY2(right.left() - left.right() - 1 >= 8,
                         qPrintable(describe(a) + QStringLiteral(" and ") + describe(b) +
                                    QStringLiteral(" overlap or touch")));
            }
        }
    }

    // The designed places of the first buttons stand.
    QCOMPARE(probe(*m_form).SaveConfigButton()->geometry(), QRect(8, 8, 80, 22));
    QCOMPARE(probe(*m_form).HealthButton()->geometry(), QRect(272, 8, 80, 22));
    QCOMPARE(probe(*m_form).TakeLocalButton()->isVisibleTo(m_form.get()),
             remote != SwitchUnit::RemoteState::Local);
    QCOMPARE(probe(*m_form).SimulatedLabel()->isVisibleTo(m_form.get()), simulated);
}

// A long path shown whole (bShowPath) with an error message and the health warning beside it: the
// window keeps its width, the path is cut in the middle (its file name stays) and shows whole in
// its tool tip.
void TestWindowLayout::longPathAndMessageKeepTheWindowWidth()
{
    start(false);
    wearOut(1);
    m_card->setStuck(4, true);
    select(4, ilBottom);
    m_form->unit().controller().ReadbackTimerTimer();
    probe(*m_form).setOption(probe(*m_form).bShowPath(), true);
    const QString path = QStringLiteral("/srv/shared-documents/Orvane/TQM540/") +
                         QStringLiteral("bench 4 - antenna measurements/").repeated(8) +
                         QStringLiteral("Chamber B.RFSwitchConfig");
    m_form->unit().setCurrentConfigFilePath(path);
    QCOMPARE(probe(*m_form).ConfigFileLabel()->text(), path);
    QApplication::processEvents();

    QCOMPARE(m_form->width(), 1093);
    QVERIFY2(m_form->minimumSizeHint().width() <= 1093,
             qPrintable(QString::number(m_form->minimumSizeHint().width())));
    ElidedLabel *file = probe(*m_form).ConfigFileLabel();
    QVERIFY(file->isElided());
    // The path gives way, the messages stand whole.
    QVERIFY(!probe(*m_form).Error()->isElided());
    QVERIFY(!probe(*m_form).HealthLabel()->isElided());
    QVERIFY(file->x() + file->width() <= probe(*m_form).StatusBar1()->width());
    const QPoint at = file->rect().center();
    QHelpEvent help(QEvent::ToolTip, at, file->mapToGlobal(at));
    QApplication::sendEvent(file, &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), path);
    QToolTip::hideText();

    // The messages keep apart from each other and from the path.
    const QRect error = probe(*m_form).Error()->geometry();
    const QRect health = probe(*m_form).HealthLabel()->geometry();
    QVERIFY(error.right() + 8 < health.left());
    QVERIFY(health.right() + 8 < file->geometry().left());
}

QTEST_MAIN(TestWindowLayout)
#include "tst_windowlayout.moc"
