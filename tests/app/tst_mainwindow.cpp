/*
 * Checks the main window as it is built, started and resized, and the message box for a refused
 * start. Each window test builds its own form with windowOnChosenCard(), so nothing carries over
 * from one to the next. The start-up step waits for the event loop, so the state before it must be
 * read before anything that processes events, such as a wait for exposure. Tests that need real
 * layout show the form first, while the others inspect it unshown.
 */
#include "app/startrefusal.h"
#include "app/trelaypanel.h"
#include "app/tvarnelform.h"
#include "base/logstore.h"
#include "relayview/tarrowitem.h"
#include "relayview/tlabelitem.h"
#include "relayview/trelayframe.h"
#include "support/chosencardform.h"
#include "support/windowprobe.h"

#include <QCheckBox>
#include <QFrame>
#include <QGraphicsPixmapItem>
#include <QGraphicsProxyWidget>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void layoutOfComponents();
    void framesAndTheirLabels();
    void optionsAfterCreation_data();
    void optionsAfterCreation();
    void startUpStepRunsOnce();
    void resizeKeepsAnchors();
    void startRefusalShowsTheMessageAsTyped();
};

// Fixes the designed geometry, texts and visibility. The three label texts are read before show(),
// because the wait for exposure runs the event loop and with it, possibly, the start-up step.
void TestMainWindow::layoutOfComponents()
{
    const std::unique_ptr<TVarnelForm> window = windowOnChosenCard();
    TVarnelForm &form = *window;
    // The designed texts stand until the start-up step's first report replaces them.
    QCOMPARE(probe(form).ReadyLabel()->text(), QStringLiteral("Ready"));
    QCOMPARE(probe(form).Error()->text(), QStringLiteral("Communication Error"));
    QCOMPARE(probe(form).ConfigFileLabel()->text(), QStringLiteral("No configuration loaded"));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The tests run on the simulated card, which the caption names.
    QCOMPARE(form.windowTitle(), QStringLiteral("TQM540 RF Switch Control (simulated card)"));
    // The three bands fill the height exactly: 49 for the header, 427 for the relay panel and 22
    // for the status bar make 498.
    QCOMPARE(form.size(), QSize(1093, 498));
    QCOMPARE(probe(form).HeaderPanel()->geometry(), QRect(0, 0, 1093, 49));
    QCOMPARE(probe(form).RelayPanel()->geometry(), QRect(0, 49, 1093, 427));
    QCOMPARE(probe(form).StatusBar1()->geometry(), QRect(0, 476, 1093, 22));
    QVERIFY(!probe(form).DebugPanel()->isVisible());

    QCOMPARE(probe(form).SaveConfigButton()->geometry(), QRect(8, 8, 80, 22));
    QCOMPARE(probe(form).LoadConfigButton()->geometry(), QRect(96, 8, 80, 22));
    QCOMPARE(probe(form).HelpButton()->geometry(), QRect(184, 8, 80, 22));
    QCOMPARE(probe(form).SaveConfigButton()->text(), QStringLiteral("&Save ..."));
    QCOMPARE(probe(form).LoadConfigButton()->text(), QStringLiteral("&Load ..."));
    QCOMPARE(probe(form).HelpButton()->text(), QStringLiteral("&Help"));
    QCOMPARE(probe(form).HelpButton()->focusPolicy(), Qt::NoFocus);
    // Only the end of the tooltip is compared, the part that tells which configuration is
    // selected.
    QVERIFY(
        probe(form).SaveConfigButton()->toolTip().endsWith(QStringLiteral(".)  No configuration selected.")));
    QVERIFY(
        probe(form).LoadConfigButton()->toolTip().endsWith(QStringLiteral(".)  No configuration loaded.")));

    QCOMPARE(probe(form).ReadyLabel()->width(), 120);

    QVERIFY(!probe(form).EditProxy()->isVisible());
    QCOMPARE(probe(form).Edit()->placeholderText(), QStringLiteral("enter label text"));
    QVERIFY(!probe(form).DebugDetailsButtonProxy()->isVisible());
    // Anchored to the panel's lower right corner: 1093 - 151 = 942 and 427 - 22 = 405.
    QCOMPARE(probe(form).DebugDetailsButtonProxy()->pos(), QPointF(942, 405));
    // Anchored to the lower left corner: the panel's 427 less the picture's 76 gives 351.
    QCOMPARE(probe(form).FrontPanelLogoImage()->pos(), QPointF(0, 351));
    QCOMPARE(probe(form).FrontPanelLogoImage()->pixmap().size(), QSize(291, 76));
    QCOMPARE(probe(form).Error2()->text(), QString());
    QVERIFY(!probe(form).HelpPopup()->isVisible());
}

// Looks at the frames as created, before the event loop has run. The selection already stands at
// ilRight while the actual position is still ilNone, and the start-up step fills that in later.
void TestMainWindow::framesAndTheirLabels()
{
    const std::unique_ptr<TVarnelForm> window = windowOnChosenCard();
    TVarnelForm &form = *window;
    for (int i = 0; i < RelayCount; ++i) {
        TRelayFrame *frame = probe(form).Relays()[size_t(i)];
        QVERIFY(frame);
        QCOMPARE(frame->objectName(), QStringLiteral("RelayFrame%1").arg(i));
        QCOMPARE(frame->pos(), QPointF(30 + 180 * i, 0));
        QCOMPARE(frame->RelayIndex(), i);
        QCOMPARE(frame->DeviceIndex, 4294967293u);
        QCOMPARE(frame->state().SelPosition, ilRight);
        QCOMPARE(frame->state().ActualPosition, ilNone);
        QVERIFY(frame->bInit);
        // Captions count from 1 and indexes from 0, so frame 0 reads "INPUT BANK 1".
        const QString n = QString::number(i + 1);
        QCOMPARE(frame->InputBankLabel->text(), QStringLiteral("INPUT BANK ") + n);
        QCOMPARE(frame->RelayLabel->text(), QStringLiteral("RELAY ") + n);
        QCOMPARE(frame->OutputNameLabel->text(), QStringLiteral("OUTPUT ") + n);
        for (TLabelItem *l :
             {frame->OutputLabel, frame->BottomLabel, frame->LeftLabel, frame->TopLabel, frame->RightLabel}) {
            QCOMPARE(l->text(), QStringLiteral("LABEL"));
            QCOMPARE(l->rotation(), 45.0);
            // These five labels turn about their lower left corner, as the label height is 17.
            QCOMPARE(l->transformOriginPoint(), QPointF(0, 17));
        }
        QCOMPARE(frame->InputBankLabel->rotation(), 0.0);
        QCOMPARE(frame->PaintBox1->rotation(), 0.0);
        // InputLabels is indexed by position, and ilCenter leads to the output label. The entry
        // for ilNone is null, so code that looks up a label by position must allow for that.
        QCOMPARE(frame->InputLabels[ilRight], frame->RightLabel);
        QCOMPARE(frame->InputLabels[ilCenter], frame->OutputLabel);
        QCOMPARE(frame->InputLabels[ilNone], nullptr);
    }
    // Child order is the order of the configuration keys.
    const auto &labels = probe(form).Relays()[0]->labels();
    QStringList names;
    for (TLabelItem *l : labels)
        names << l->objectName();
    QCOMPARE(names, QStringList({"InputBankLabel", "RelayLabel", "OutputLabel", "OutputNameLabel",
                                 "BottomLabel", "LeftLabel", "TopLabel", "RightLabel"}));
}

// The name column serves three times: as the object name to search for, as the caption and as the
// key into the map of option values. A renamed check box must change in all of them.
void TestMainWindow::optionsAfterCreation_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("bPulseRelays") << "bPulseRelays" << true << QRect(24, 24, 120, 19);
    QTest::newRow("bUseDIO_Write1") << "bUseDIO_Write1" << true << QRect(152, 24, 120, 19);
    QTest::newRow("bSimulateSuccess") << "bSimulateSuccess" << false << QRect(288, 40, 120, 19);
    QTest::newRow("bAnimated") << "bAnimated" << false << QRect(288, 24, 120, 19);
    QTest::newRow("bDefaultToESC") << "bDefaultToESC" << false << QRect(24, 40, 120, 19);
    QTest::newRow("bShowPath") << "bShowPath" << false << QRect(152, 40, 120, 19);
}

void TestMainWindow::optionsAfterCreation()
{
    QFETCH(QString, name);
    QFETCH(bool, checked);
    QFETCH(QRect, geometry);
    const std::unique_ptr<TVarnelForm> window = windowOnChosenCard();
    TVarnelForm &form = *window;
    // The search stays inside the debug panel and returns null when no check box there has that
    // name, hence the check before use.
    auto *box = probe(form).DebugPanel()->findChild<QCheckBox *>(name);
    QVERIFY(box);
    QCOMPARE(box->isChecked(), checked);
    QCOMPARE(box->text(), name);
    QCOMPARE(box->geometry(), geometry);

    // The option follows its box.
    box->setChecked(!checked);
    const SwitchOptions &o = form.unit().options();
    // The map copies the values, so it has to be built after the box is toggled. value() gives
    // false for a name it does not hold, so a new data row needs an entry here too.
    const QMap<QString, bool> values{
        {"bPulseRelays", o.bPulseRelays},         {"bUseDIO_Write1", o.bUseDIO_Write1},
        {"bSimulateSuccess", o.bSimulateSuccess}, {"bAnimated", o.bAnimated},
        {"bDefaultToESC", o.bDefaultToESC},       {"bShowPath", o.bShowPath}};
    QCOMPARE(values.value(name), !checked);
}

void TestMainWindow::startUpStepRunsOnce()
{
    const std::unique_ptr<TVarnelForm> window = windowOnChosenCard();
    TVarnelForm &form = *window;
    // Connected before the event loop runs, so the signal cannot be missed.
    QSignalSpy spy(&form, &TVarnelForm::startedUp);
    QCOMPARE(spy.count(), 0); // not during creation: it waits for the event loop
    // Runs the event loop until the signal comes, for one second at most. The further 50 ms give a
    // second signal time to show up in the count.
    QVERIFY(spy.wait(1000));
    QTest::qWait(50);
    QCOMPARE(spy.count(), 1);

    // On the simulated card: the reason first, then the card configuration, the device check,
    // the discovery and the registration, in that order; the status bar reports the card ready.
    QStringList log;
    for (qsizetype i = 0; i < form.unit().log().lineCount(); ++i)
        log << form.unit().log().line(i);
    // The exact count comes first because the lines are then read by position. One more line in
    // the start-up step means changing this number and the indexes after it.
    QCOMPARE(log.size(), 5);
    QVERIFY(log.at(0).startsWith(QStringLiteral("Using the simulated card: ")));
    QVERIFY(log.at(1).endsWith(
        QStringLiteral(" : Code 0 on InitCard: DIO_Configure Ports 0-2 output, 3-5 input")));
    // Nothing may follow "on " in this line, which endsWith() checks along with the code 0.
    QVERIFY(log.at(2).endsWith(QStringLiteral(" : Code 0 on ")));
    QCOMPARE(log.at(3), QStringLiteral("Determining Current Relay Positions based on feedback bits"));
    QCOMPARE(log.at(4), QStringLiteral("Loading Starting Config"));
    QCOMPARE(probe(form).ReadyLabel()->text(), QStringLiteral("Ready"));
    QCOMPARE(probe(form).Error()->text(), QString());
    for (const TRelayFrame *frame : probe(form).Relays()) {
        // Was ilNone at creation, so this value comes from the start-up step.
        QCOMPARE(frame->state().ActualPosition, ilRight);
        QCOMPARE(frame->state().SelPosition, ilRight);
    }
}

// The new height leaves 600 - 49 - 22 = 529 for the relay panel. The logo and the details button
// follow its lower corners, while the frames and the header's buttons keep their places.
void TestMainWindow::resizeKeepsAnchors()
{
    const std::unique_ptr<TVarnelForm> window = windowOnChosenCard();
    TVarnelForm &form = *window;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.resize(1300, 600);
    // Retried while events are processed, as the resize may reach the panel only after resize()
    // has returned. The checks after it rely on the panel having its new height.
    QTRY_COMPARE(probe(form).RelayPanel()->height(), 529);
    QCOMPARE(probe(form).FrontPanelLogoImage()->pos(), QPointF(0, 529 - 76));
    QCOMPARE(probe(form).DebugDetailsButtonProxy()->pos(), QPointF(1300 - 151, 529 - 22));
    // The last frame stays at 30 + 180 * 4 = 750, since the extra width is not shared out among
    // the frames.
    QCOMPARE(probe(form).Relays()[4]->pos(), QPointF(750, 0));
    QCOMPARE(probe(form).SaveConfigButton()->pos(), QPoint(8, 8));
}

// A start that cannot take the card says so on the desktop too: a critical box with the message as
// it stands, a file name with markup included.
void TestMainWindow::startRefusalShowsTheMessageAsTyped()
{
    const QString message = QStringLiteral("did not open /srv/<b>Bench</b>.RFSwitchConfig: locked");
    // The caller owns the box, and it is examined here without being shown.
    const std::unique_ptr<QMessageBox> box = startRefusalBox(message);
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QCOMPARE(box->text(), message);
    // With Qt's automatic format the <b> in the file name could be taken as markup and vanish from
    // the message.
    QCOMPARE(box->textFormat(), Qt::PlainText);
    showStartRefusal(message); // no screen here: returns at once rather than wait for a click
}

// Provides main() with a QApplication, which the widgets built in these tests need.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
