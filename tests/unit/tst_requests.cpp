#include "hardware/manualclock.h"
#include "hardware/simulatedcard.h"
#include "health/switchhealth.h"
#include "unit/switchunit.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

Q_DECLARE_METATYPE(MoveResult::Outcome)

namespace {

const Origin Script{Origin::Kind::Scpi, 1, QStringLiteral("127.0.0.1:40001")};
const Origin OtherScript{Origin::Kind::Scpi, 2, QStringLiteral("127.0.0.1:40002")};
const Origin Link{Origin::Kind::Vxi11, 3, QStringLiteral("VXI-11 link 3")};
const Origin Page{Origin::Kind::Web, 4, QStringLiteral("web client 127.0.0.1 (login 1)")};

Move moveOf(std::initializer_list<std::pair<int, TLine>> targets)
{
    Move move;
    for (const auto &[relay, input] : targets)
        move.targets.append({relay, input});
    return move;
}

} // namespace

// The unit's one request path on a simulated card and a clock moved by hand: who may move, in
// which order, and what each requester is told.
class TestRequests : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void refusalsMoveNothing_data();
    void refusalsMoveNothing();
    void resultsNameTheirOwnTargets_data();
    void resultsNameTheirOwnTargets();
    void aClickDuringAScriptsCloseOvertakesIt();
    void movesRunInTheOrderAsked();
    void aLockOutEndsWithItsOrigin();
    void localControlDropsWhatWasNotDriven();
    void movingIsSeenUntilConfirmed();

private:
    // Asks for move; the result lands in m_result.
    void ask(const Move &move, const Origin &origin);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ManualClock> m_clock;
    SimulatedCard *m_card = nullptr;
    std::unique_ptr<SwitchUnit> m_unit;
    std::optional<MoveResult> m_result;
};

void TestRequests::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_clock = std::make_unique<ManualClock>();
    auto card = std::make_unique<SimulatedCard>(*m_clock);
    m_card = card.get();
    m_unit = std::make_unique<SwitchUnit>(std::move(card), *m_clock, true);
    m_unit->setSharedDocumentsFolder(m_dir->path());
    m_unit->health().setStorePath(QString());
    m_unit->startUp();
    m_result.reset();
}

void TestRequests::cleanup()
{
    m_unit.reset();
    m_clock.reset();
}

void TestRequests::ask(const Move &move, const Origin &origin)
{
    m_result.reset();
    m_unit->request(move, origin, this, [this](const MoveResult &result) { m_result = result; });
}

void TestRequests::refusalsMoveNothing_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("listening");
    QTest::addColumn<bool>("lockedOut");
    QTest::addColumn<bool>("refused");
    QTest::newRow("the window, locked out") << int(Origin::Kind::Window) << true << true << true;
    QTest::newRow("the window, remote") << int(Origin::Kind::Window) << true << false << false;
    QTest::newRow("the page, locked out") << int(Origin::Kind::Web) << true << true << true;
    QTest::newRow("the page, remote control off") << int(Origin::Kind::Web) << false << false << true;
    QTest::newRow("the page, remote control on") << int(Origin::Kind::Web) << true << false << false;
    QTest::newRow("another script, locked out") << int(Origin::Kind::Scpi) << true << true << false;
    QTest::newRow("a VXI-11 link, locked out") << int(Origin::Kind::Vxi11) << true << true << false;
}

// A lock-out keeps the window and the page out, not the other clients; the page needs remote
// control on. A refused move is checked before anything moves.
void TestRequests::refusalsMoveNothing()
{
    QFETCH(int, kind);
    QFETCH(bool, listening);
    QFETCH(bool, lockedOut);
    QFETCH(bool, refused);
    m_unit->setRemoteControlListening(listening);
    if (lockedOut)
        m_unit->setRemoteState(SwitchUnit::RemoteState::RwLock, OtherScript);
    const Origin origin = kind == int(Origin::Kind::Window)  ? Origin::window()
                          : kind == int(Origin::Kind::Web)   ? Page
                          : kind == int(Origin::Kind::Vxi11) ? Link
                                                             : Script;
    QCOMPARE(m_unit->refusal(origin).isEmpty(), !refused);
    ask(moveOf({{0, ilBottom}, {1, ilLeft}}), origin);
    QTRY_VERIFY(m_result);
    QCOMPARE(m_result->outcome, refused ? MoveResult::Outcome::Refused : MoveResult::Outcome::Confirmed);
    QCOMPARE(m_result->reason.isEmpty(), !refused);
    QCOMPARE(m_unit->relay(0).SelPosition, refused ? ilRight : ilBottom);
    QCOMPARE(m_card->position(1), refused ? ilRight : ilLeft);
}

void TestRequests::resultsNameTheirOwnTargets_data()
{
    QTest::addColumn<int>("stuck"); // -1: none
    QTest::addColumn<MoveResult::Outcome>("outcome");
    QTest::addColumn<QList<int>>("unconfirmed");
    QTest::newRow("all arrive") << -1 << MoveResult::Outcome::Confirmed << QList<int>{};
    QTest::newRow("switch 2 stuck") << 1 << MoveResult::Outcome::Unconfirmed << QList<int>{1};
}

void TestRequests::resultsNameTheirOwnTargets()
{
    QFETCH(int, stuck);
    QFETCH(MoveResult::Outcome, outcome);
    QFETCH(QList<int>, unconfirmed);
    if (stuck >= 0)
        m_card->setStuck(stuck, true);
    const qint64 started = m_clock->nowMs();
    ask(moveOf({{0, ilTop}, {1, ilTop}, {2, ilLeft}}), Script);
    QTRY_VERIFY(m_result);
    QCOMPARE(m_result->outcome, outcome);
    QCOMPARE(m_result->unconfirmed, unconfirmed);
    // Three drives of 150 ms, then at most the confirmation's second on the same clock.
    QVERIFY(m_clock->nowMs() - started <=
            3 * 150 + SwitchUnit::ConfirmTimeoutMs + SwitchUnit::ConfirmPollMaxMs);
}

// The script closes two switches; the user clicks another input of the first meanwhile. The
// click waits for the close's drives, and the close, still waiting for its switches to arrive, is
// told it was overtaken, by the window, where it once confirmed against the click's input and
// reported success.
void TestRequests::aClickDuringAScriptsCloseOvertakesIt()
{
    m_card->setTravelTimeMs(400);
    m_clock->holdTimedCalls(true);
    ask(moveOf({{0, ilBottom}, {1, ilBottom}}), Script);
    m_unit->selectInput(0, ilTop); // the click, while switch 1's coil is on
    for (int i = 0; i < 40 && !m_result; ++i) {
        m_clock->advance(50);
        QCoreApplication::processEvents();
    }
    QVERIFY(m_result);
    QCOMPARE(m_result->outcome, MoveResult::Outcome::Overtaken);
    QCOMPARE(m_result->overtaken, QList<int>{0});
    QCOMPARE(m_result->reason, Origin::window().name);
    QCOMPARE(m_unit->relay(0).SelPosition, ilTop);
}

void TestRequests::movesRunInTheOrderAsked()
{
    m_card->setTravelTimeMs(400);
    m_clock->holdTimedCalls(true);
    std::optional<MoveResult> first;
    m_unit->request(moveOf({{2, ilBottom}}), Script, this, [&first](const MoveResult &r) { first = r; });
    ask(moveOf({{2, ilLeft}}), OtherScript);
    QCOMPARE(m_unit->relay(2).SelPosition, ilBottom); // the second waits
    for (int i = 0; i < 60 && !m_result; ++i) {
        m_clock->advance(50);
        QCoreApplication::processEvents();
    }
    QVERIFY(first && m_result);
    // The second came after the first had been driven, and changed its switch before its
    // confirmation: the first hears so, the second is confirmed.
    QCOMPARE(first->outcome, MoveResult::Outcome::Overtaken);
    QCOMPARE(first->reason, OtherScript.name);
    QCOMPARE(m_result->outcome, MoveResult::Outcome::Confirmed);
    QCOMPARE(m_card->position(2), ilLeft);
}

void TestRequests::aLockOutEndsWithItsOrigin()
{
    m_unit->setRemoteState(SwitchUnit::RemoteState::RwLock, Script);
    QVERIFY(!m_unit->refusal(Origin::window()).isEmpty());
    m_unit->originEnded(OtherScript); // another client leaving changes nothing
    QVERIFY(!m_unit->refusal(Origin::window()).isEmpty());
    m_unit->originEnded(Script);
    QVERIFY(m_unit->refusal(Origin::window()).isEmpty());
    QCOMPARE(m_unit->remoteState(), SwitchUnit::RemoteState::Remote);
    QVERIFY(!m_unit->lockOwner());
}

// Local control taken while a script's close of three switches drives its first: that drive
// ends on its timer, the other two are never driven, and the script hears which.
void TestRequests::localControlDropsWhatWasNotDriven()
{
    m_clock->holdTimedCalls(true);
    ask(moveOf({{0, ilBottom}, {1, ilBottom}, {2, ilBottom}}), Script);
    m_unit->setRemoteState(SwitchUnit::RemoteState::Local, Origin::window());
    for (int i = 0; i < 40 && !m_result; ++i) {
        m_clock->advance(50);
        QCoreApplication::processEvents();
    }
    QVERIFY(m_result);
    QCOMPARE(m_result->outcome, MoveResult::Outcome::Overtaken);
    QCOMPARE(m_result->overtaken, (QList<int>{1, 2}));
    QCOMPARE(m_card->position(0), ilBottom);
    QCOMPARE(m_card->position(1), ilRight);
    QCOMPARE(m_card->position(2), ilRight);
    QVERIFY(m_card->coilSafetyViolations().isEmpty());
}

void TestRequests::movingIsSeenUntilConfirmed()
{
    m_clock->holdTimedCalls(true);
    QVERIFY(!m_unit->moving());
    ask(moveOf({{4, ilLeft}}), Script);
    QVERIFY(m_unit->moving());
    for (int i = 0; i < 40 && !m_result; ++i) {
        m_clock->advance(50);
        QCoreApplication::processEvents();
    }
    QVERIFY(m_result);
    QVERIFY(!m_unit->moving());
}

QTEST_GUILESS_MAIN(TestRequests)
#include "tst_requests.moc"
