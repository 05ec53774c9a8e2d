#include "app/trelaypanel.h"
#include "app/tvarnelform.h"
#include "base/logstore.h"
#include "hardware/cardfactory.h"
#include "hardware/manualclock.h"
#include "hardware/simulatedcard.h"
#include "relayview/tlabelitem.h"
#include "relayview/trelayframe.h"
#include "support/shownwindow.h"
#include "support/windowprobe.h"
#include "unit/simulation.h"
#include "unit/switchunit.h"

#include <QCheckBox>
#include <QLabel>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The window as a view of a unit that other clients change too: what code does to the unit shows
// in every window at once, with no copy of the state to fall behind.
class TestUnitView : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void changesByCodeShowAtOnce();
    void windowOpenedLaterShowsTheUnitAsItStands();
    void windowBeforeStartUpLeavesTheUnitAlone();
    void simulatedCardIsMarked();
    void noCardLibraryShowsDeviceNotFound();

private:
    std::unique_ptr<TVarnelForm> makeWindow();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<SwitchUnit> m_unit;
};

void TestUnitView::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_clock = std::make_unique<ManualClock>();
    m_unit = std::make_unique<SwitchUnit>(std::make_unique<SimulatedCard>(*m_clock), *m_clock, true,
                                          QStringLiteral("Using the simulated card: test"));
    m_unit->setSharedDocumentsFolder(m_dir->path());
}

void TestUnitView::cleanup()
{
    m_unit.reset();
    m_clock.reset();
    m_dir.reset();
}

std::unique_ptr<TVarnelForm> TestUnitView::makeWindow()
{
    auto form = std::make_unique<TVarnelForm>(*m_unit);
    if (!showStarted(*form))
        return nullptr;
    return form;
}

void TestUnitView::changesByCodeShowAtOnce()
{
    auto first = makeWindow();
    QVERIFY(first);
    auto second = makeWindow();
    QVERIFY(second);
    const QPoint arrowHeadLeft(184, 198); // relay 0's arrow head when it points left
    for (TVarnelForm *form : {first.get(), second.get()})
        QVERIFY(probe(*form).RelayPanel()->viewport()->grab().toImage().pixelColor(arrowHeadLeft) !=
                QColor(0xFF008000));

    // A position: selected and confirmed by code, the arrow turns green in both pictures.
    m_unit->selectInput(0, ilLeft);
    m_unit->readbackNow();
    for (TVarnelForm *form : {first.get(), second.get()}) {
        QCOMPARE(probe(*form).RelayPanel()->viewport()->grab().toImage().pixelColor(arrowHeadLeft),
                 QColor(0xFF008000));
        QVERIFY(form->unit().signalsChanged());
    }

    // A label: shown by the frame at once, and it is a change of the labels for every window.
    const QRect labelArea =
        probe(*first)
            .Relays()[2]
            ->label(LabelId::Relay)
            ->mapRectToScene(probe(*first).Relays()[2]->label(LabelId::Relay)->boundingRect())
            .toAlignedRect();
    const QImage before = probe(*first).RelayPanel()->viewport()->grab(labelArea).toImage();
    m_unit->setLabelText(2, LabelId::Relay, QStringLiteral("WWWWWWWW"));
    for (TVarnelForm *form : {first.get(), second.get()}) {
        QCOMPARE(probe(*form).Relays()[2]->label(LabelId::Relay)->text(), QStringLiteral("WWWWWWWW"));
        QVERIFY(form->unit().labelsChanged());
    }
    QVERIFY(probe(*first).RelayPanel()->viewport()->grab(labelArea).toImage() != before);

    // An option and the current file.
    m_unit->setOption(&SwitchOptions::bShowPath, true);
    QVERIFY(probe(*second).bShowPath()->isChecked());
    const QString path = m_dir->filePath(QStringLiteral("Bench.RFSwitchConfig"));
    m_unit->saveConfig(path);
    QCOMPARE(probe(*first).ConfigFileLabel()->text(), path);
    QCOMPARE(second->unit().currentConfigFilePath(), path);
}

void TestUnitView::windowOpenedLaterShowsTheUnitAsItStands()
{
    m_unit->startUp();
    m_unit->selectInput(4, ilTop);
    m_unit->readbackNow();
    m_unit->setLabelText(4, LabelId::Top, QStringLiteral("Scope"));
    m_unit->setOption(&SwitchOptions::bAnimated, true);

    auto form = makeWindow();
    QVERIFY(form);
    QCOMPARE(probe(*form).Relays()[4]->label(LabelId::Top)->text(), QStringLiteral("Scope"));
    QCOMPARE(int(probe(*form).Relays()[4]->state().SelPosition), int(ilTop));
    QVERIFY(probe(*form).Relays()[4]->state().bReadbackCorrectly);
    QVERIFY(probe(*form).bAnimated()->isChecked());
}

// A window made before the start-up step, on a unit whose texts are already set, shows those
// texts; making it changes nothing in the unit.
void TestUnitView::windowBeforeStartUpLeavesTheUnitAlone()
{
    m_unit->setLabelText(1, LabelId::Relay, QStringLiteral("Amplifier"));
    const RelayState before = m_unit->relay(1);
    TVarnelForm form(*m_unit);
    QVERIFY(!m_unit->isStartedUp());
    QCOMPARE(probe(form).Relays()[1]->RelayLabel->text(), QStringLiteral("Amplifier"));
    QCOMPARE(m_unit->relay(1).LabelText, before.LabelText);
    QCOMPARE(int(m_unit->relay(1).SelPosition), int(before.SelPosition));
    QVERIFY(m_unit->labelsChanged());
}

void TestUnitView::simulatedCardIsMarked()
{
    auto form = makeWindow();
    QVERIFY(form);
    QVERIFY(form->windowTitle().endsWith(QStringLiteral(" (simulated card)")));
    QVERIFY(probe(*form).SimulatedLabel()->isVisible());
    QCOMPARE(probe(*form).SimulatedLabel()->text(), QStringLiteral("SIMULATED"));
    // Amber behind the text.
    const QImage marker = probe(*form).SimulatedLabel()->grab().toImage();
    QCOMPARE(marker.pixelColor(1, 1), QColor(0xFF, 0xBF, 0x00));

    // Faults a script sets show in the marker's tooltip and the log, and go when cleared.
    const QString plain = probe(*form).SimulatedLabel()->toolTip();
    QVERIFY(!plain.contains(QStringLiteral("fault")));
    Simulation *simulation = m_unit->simulation();
    QVERIFY(simulation);
    simulation->setSwitchFault(SwitchFault::Stuck, {1, 3});
    simulation->setCardFault(CardFault::ReadFails);
    simulation->setSwitchingTimeMs(250);
    QCOMPARE(probe(*form).SimulatedLabel()->toolTip(),
             plain + QStringLiteral("\nSimulated faults: switch 2 stuck, switch 4 stuck, card reads fail"
                                    "\nSimulated switching time: 250 ms"));
    QVERIFY(m_unit->log().text().contains(
        QStringLiteral("Simulated faults: switch 2 stuck, switch 4 stuck, card reads fail\n")));
    simulation->clear();
    simulation->setSwitchingTimeMs(0);
    QCOMPARE(probe(*form).SimulatedLabel()->toolTip(), plain);
    QCOMPARE(m_unit->log().line(m_unit->log().lineCount() - 2), QStringLiteral("Simulated faults: none"));
}

// A card library that cannot be loaded: the window shows no card at all, never a simulation.
void TestUnitView::noCardLibraryShowsDeviceNotFound()
{
    // The test environment chooses the simulated card; the tests after this one still get it.
    const auto restore = [](const char *name) {
        return qScopeGuard([name, set = qEnvironmentVariableIsSet(name), value = qgetenv(name)] {
            if (set)
                qputenv(name, value);
            else
                qunsetenv(name);
        });
    };
    const auto restoreCard = restore("TQM540_CARD");
    const auto restoreLibrary = restore("TQM540_CARD_LIBRARY");
    qputenv("TQM540_CARD_LIBRARY", "/nonexistent/libOstrel.so");
    qunsetenv("TQM540_CARD");
    CardChoice choice = createCard(*m_clock);
    m_unit = std::make_unique<SwitchUnit>(std::move(choice.card), *m_clock, choice.simulated, choice.note);
    m_unit->setSharedDocumentsFolder(m_dir->path());
    auto form = makeWindow();
    QVERIFY(form);
    QVERIFY(!form->windowTitle().contains(QStringLiteral("simulated")));
    QVERIFY(!probe(*form).SimulatedLabel()->isVisible());
    QVERIFY2(m_unit->log().line(0).startsWith(
                 QStringLiteral("No card: Card library \"/nonexistent/libOstrel.so\"")),
             qPrintable(m_unit->log().line(0)));
    QVERIFY(m_unit->log().line(0).contains(QStringLiteral("--simulate")));
    QCOMPARE(probe(*form).ReadyLabel()->text(), QStringLiteral("Not Ready"));
    QCOMPARE(probe(*form).Error()->text(), QStringLiteral("Communications Error | Device not found"));
    m_unit->readbackNow();
    for (TRelayFrame *frame : probe(*form).Relays())
        QVERIFY(!frame->state().bReadbackCorrectly);
    // Relay 0's arrow head, pointing right when confirmed: not green.
    QVERIFY(probe(*form).RelayPanel()->viewport()->grab().toImage().pixelColor(225, 198) !=
            QColor(0xFF008000));
}

QTEST_MAIN(TestUnitView)
#include "tst_unitview.moc"
