#include "app/trelaypanel.h"
#include "app/tvarnelform.h"
#include "hardware/manualclock.h"
#include "hardware/simulatedcard.h"
#include "relayview/tarrowitem.h"
#include "relayview/tlabelitem.h"
#include "relayview/trelayframe.h"
#include "remote/remoteserver.h"
#include "remote/vxi11server.h"
#include "support/shownwindow.h"
#include "support/simulatedwindow.h"
#include "support/windowprobe.h"
#include "unit/switchunit.h"

#include <QApplication>
#include <QDataStream>
#include <QGraphicsProxyWidget>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>

// The window and a remote client on one unit: what a script does shows in the window at once, and
// a client's lock-out holds the user's clicks back.
class TestRemoteWindow : public QObject, private SimulatedWindow {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void remoteCloseTurnsArrowAndLabelShows();
    void lockOutRefusesClicksUntilLocalControlIsTaken();
    void remoteChangeOfTheLabelBeingEdited();
    void vxi11CloseTurnsArrow();
    void aClickDuringAScriptsCloseIsNoSuccessOfTheScripts();
    void localControlAnswersTheScriptsWaitingLines();

private:
    QWidget *viewport() const { return probe(*m_form).RelayPanel()->viewport(); }
    // Sends one line and returns the answer line (empty when none came within 5 s); the server runs
    // on this thread, so the wait turns the event loop.
    QByteArray ask(const QByteArray &line);
    void send(const QByteArray &line);
    // Moves the clock on until an answer line has come (or 10 s of the clock passed); returns it.
    QByteArray answerOnTheClock();

    std::unique_ptr<RemoteServer> m_server;
    std::unique_ptr<QTcpSocket> m_client;
};

void TestRemoteWindow::init()
{
    // Every switch at its right input (channel s01); a pulsed selection's waits pass on the clock.
    QVERIFY(openWindow());

    m_server = std::make_unique<RemoteServer>(m_form->unit());
    QString error;
    QVERIFY2(m_server->listen(QHostAddress::LocalHost, 0, error), qPrintable(error));
    m_client = std::make_unique<QTcpSocket>();
    m_client->connectToHost(QHostAddress::LocalHost, m_server->port());
    QVERIFY(m_client->waitForConnected(5000));
    QTRY_COMPARE(m_server->clientCount(), 1);
}

void TestRemoteWindow::cleanup()
{
    m_client.reset();
    m_server.reset();
    closeWindow();
}

void TestRemoteWindow::send(const QByteArray &line)
{
    m_client->write(line + '\n');
    m_client->flush();
}

QByteArray TestRemoteWindow::ask(const QByteArray &line)
{
    send(line);
    for (int waited = 0; !m_client->canReadLine() && waited < 5000; waited += 10)
        QTest::qWait(10);
    return m_client->canReadLine() ? m_client->readLine().trimmed() : QByteArray();
}

QByteArray TestRemoteWindow::answerOnTheClock()
{
    for (int i = 0; i < 200 && !m_client->canReadLine(); ++i) {
        m_clock->advance(50);
        m_client->waitForReadyRead(1);
        QCoreApplication::processEvents();
    }
    return m_client->canReadLine() ? m_client->readLine().trimmed() : QByteArray();
}

// A script closes one input of every switch and asks whether switch 1 stands at it; the user
// clicks another input of switch 1 while the switches travel. The script is told that its close
// was overtaken, by the window, where it once read "1;0" with an empty error queue.
void TestRemoteWindow::aClickDuringAScriptsCloseIsNoSuccessOfTheScripts()
{
    m_card->setTravelTimeMs(300);
    m_clock->holdTimedCalls(true);
    send("ROUT:CLOS (@102,202,302,402,502);*OPC?;ROUT:CLOS? (@102)");
    QTRY_COMPARE(probe(*m_form).Relays()[0]->state().SelPosition, ilBottom);
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, QPoint(77, 39)); // switch 1's left pin
    // The query after it finds switch 1 wherever the click's drive has it by then.
    const QByteArray answer = answerOnTheClock();
    QVERIFY2(answer == "1;0" || answer == "1;1", answer.constData());
    m_clock->holdTimedCalls(false);
    const QByteArray error = ask("SYST:ERR?");
    QVERIFY2(error.startsWith("-240,") && error.contains("switch 1") && error.contains("the window"),
             error.constData());
    QCOMPARE(probe(*m_form).Relays()[0]->state().SelPosition, ilLeft);
}

// The user takes local control while a script's close runs and its *OPC? waits on the next line:
// the close stops after the switch it drives, the *OPC? is answered, and the script's error queue
// says what was not run. Its *OPC? once never answered (PyVISA timed out) and nothing said why.
void TestRemoteWindow::localControlAnswersTheScriptsWaitingLines()
{
    m_clock->holdTimedCalls(true);
    send("ROUT:CLOS (@102,202,302)");
    send("*OPC?");
    QTRY_COMPARE(probe(*m_form).Relays()[0]->state().SelPosition, ilBottom);
    QTRY_COMPARE(m_form->unit().remoteState(), SwitchUnit::RemoteState::Remote);
    QTimer::singleShot(0, [] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        box->button(QMessageBox::Yes)->click();
    });
    QTest::mouseClick(probe(*m_form).TakeLocalButton(), Qt::LeftButton);
    QCOMPARE(m_form->unit().remoteState(), SwitchUnit::RemoteState::Local);
    QCOMPARE(answerOnTheClock(), QByteArray("1"));
    m_clock->advance(1000); // the pulse under way ends on its timer
    m_clock->holdTimedCalls(false);
    const QByteArray errors = ask("SYST:ERR:ALL?");
    QVERIFY2(errors.startsWith("-200,") && errors.contains("local control"), errors.constData());
    QCOMPARE(m_card->position(1), ilRight); // never driven
    QCOMPARE(m_card->position(2), ilRight);
}

void TestRemoteWindow::remoteCloseTurnsArrowAndLabelShows()
{
    TRelayFrame *frame = probe(*m_form).Relays()[0];
    QTRY_VERIFY(frame->state().bReadbackCorrectly);

    // Relay 1's left input (channel 103): confirmed at once, the arrow points left in green, as
    // after a click on that pin.
    QCOMPARE(ask("ROUT:CLOS (@103);*OPC?"), QByteArray("1"));
    QCOMPARE(frame->state().SelPosition, ilLeft);
    QCOMPARE(frame->state().ActualPosition, ilLeft);
    QTRY_COMPARE(frame->PaintBox1->rotation(), 0.0);
    QTRY_COMPARE(viewport()->grab().toImage().pixelColor(184, 198), QColor(0xFF008000));

    // A label set remotely is drawn in the frame at once and counts as an unsaved change.
    TLabelItem *label = frame->label(LabelId::Right);
    const QRect area = label->mapRectToScene(label->boundingRect()).toAlignedRect();
    const QImage before = viewport()->grab(area).toImage();
    send("ROUT:CHAN:LAB \"DUT 7\",(@101)");
    QTRY_COMPARE(label->text(), QStringLiteral("DUT 7"));
    QVERIFY(m_form->unit().labelsChanged());
    QTRY_VERIFY(viewport()->grab(area).toImage() != before);

    // The window shows what the server reports.
    m_form->setRemoteListening(m_server->addressText(), m_server->clientCount());
    QVERIFY(probe(*m_form).RemoteLabel()->isVisible());
    QCOMPARE(probe(*m_form).RemoteLabel()->text(),
             QStringLiteral("Remote control on %1, 1 client: REMOTE").arg(m_server->addressText()));
}

void TestRemoteWindow::lockOutRefusesClicksUntilLocalControlIsTaken()
{
    QCOMPARE(ask("SYST:RWL;*OPC?"), QByteArray("1"));
    QVERIFY(probe(*m_form).TakeLocalButton()->isVisible());

    // A click on relay 1's left pin selects nothing, and the window says why.
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, QPoint(77, 39));
    QCOMPARE(probe(*m_form).Relays()[0]->state().SelPosition, ilRight);
    QVERIFY(probe(*m_form).RemoteLabel()->isVisible());
    QVERIFY(probe(*m_form).RemoteLabel()->text().startsWith(
        QStringLiteral("Switch selection refused: a remote client")));
    // Nor does a click on a label open the editor.
    probe(*m_form).RenameableLabelClick(probe(*m_form).Relays()[0],
                                        probe(*m_form).Relays()[0]->label(LabelId::Right));
    QVERIFY(!probe(*m_form).EditProxy()->isVisible());

    // "Take local control" asks first; No keeps the lock-out, Yes ends it.
    const auto answer = [](QMessageBox::StandardButton button) {
        QTimer::singleShot(0, [button] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            box->button(button)->click();
        });
    };
    answer(QMessageBox::No);
    QTest::mouseClick(probe(*m_form).TakeLocalButton(), Qt::LeftButton);
    QCOMPARE(m_form->unit().remoteState(), SwitchUnit::RemoteState::RwLock);
    answer(QMessageBox::Yes);
    QTest::mouseClick(probe(*m_form).TakeLocalButton(), Qt::LeftButton);
    QCOMPARE(m_form->unit().remoteState(), SwitchUnit::RemoteState::Local);
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, QPoint(77, 39));
    QCOMPARE(probe(*m_form).Relays()[0]->state().SelPosition, ilLeft);
}

// The script's text stands and the open editor closes without applying what was typed: both
// clients then see the same text.
void TestRemoteWindow::remoteChangeOfTheLabelBeingEdited()
{
    TLabelItem *label = probe(*m_form).Relays()[1]->label(LabelId::Bottom);
    probe(*m_form).RenameableLabelClick(probe(*m_form).Relays()[1], label);
    QVERIFY(probe(*m_form).EditProxy()->isVisible());
    QTest::keyClicks(probe(*m_form).Edit(), "typed here");

    send("ROUT:CHAN:LAB \"from the script\",(@202)");
    QTRY_VERIFY(!probe(*m_form).EditProxy()->isVisible());
    QCOMPARE(label->text(), QStringLiteral("from the script"));
    QVERIFY(label->isVisible());
    QCOMPARE(m_form->unit().relay(1).LabelText[size_t(LabelId::Bottom)], QStringLiteral("from the script"));
}

namespace {

// One ONC RPC call to the VXI-11 core channel on socket, with AUTH_NULL; the reply's results
// (after its header), empty when none came within 5 s.
QByteArray rpcCall(QTcpSocket &socket, quint32 proc, const QByteArray &args)
{
    static quint32 xid = 0;
    QByteArray call;
    QDataStream out(&call, QIODevice::WriteOnly);
    out << ++xid << quint32(0) << quint32(2) << Vxi11Server::CoreProgram << Vxi11Server::Version << proc
        << quint32(0) << quint32(0) << quint32(0) << quint32(0);
    call += args;
    QByteArray record;
    QDataStream(&record, QIODevice::WriteOnly) << (quint32(0x80000000) | quint32(call.size()));
    socket.write(record + call);
    for (int waited = 0; socket.bytesAvailable() < 4 && waited < 5000; waited += 10)
        QTest::qWait(10);
    quint32 mark = 0;
    QDataStream(socket.peek(4)) >> mark;
    const qint64 length = mark & 0x7FFFFFFF;
    for (int waited = 0; socket.bytesAvailable() < 4 + length && waited < 5000; waited += 10)
        QTest::qWait(10);
    if (socket.bytesAvailable() < 4 + length)
        return {};
    return socket.read(4 + length).mid(4 + 24); // mark, then xid .. accept_stat with AUTH_NULL
}

QByteArray xdrWords(std::initializer_list<quint32> words, const QByteArray &opaque = QByteArray())
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    for (const quint32 w : words)
        out << w;
    bytes += opaque;
    bytes += QByteArray((4 - opaque.size() % 4) % 4, '\0');
    return bytes;
}

} // namespace

// A close over VXI-11 turns the arrow in the window as one over the raw socket does: the same
// instrument behind both.
void TestRemoteWindow::vxi11CloseTurnsArrow()
{
    Vxi11Server vxi11(*m_server, m_form->unit(), Vxi11Server::Registration::None);
    QVERIFY(vxi11.isListening());
    TRelayFrame *frame = probe(*m_form).Relays()[2];
    QTRY_VERIFY(frame->state().bReadbackCorrectly);

    QTcpSocket rpc;
    rpc.connectToHost(QHostAddress::LocalHost, vxi11.corePort());
    QVERIFY(rpc.waitForConnected(5000));
    // create_link(clientId, lockDevice, lock_timeout, "inst0"): error 0, then the link id.
    const QByteArray link = rpcCall(rpc, 10, xdrWords({1, 0, 0, 5}, "inst0"));
    QCOMPARE(link.left(4), QByteArray(4, '\0'));
    quint32 id = 0;
    QDataStream(link.mid(4, 4)) >> id;
    // device_write(link, io_timeout, lock_timeout, END, "ROUT:CLOS (@303)\n"): relay 3's left input.
    const QByteArray command = "ROUT:CLOS (@303)\n";
    const QByteArray written = rpcCall(rpc, 11, xdrWords({id, 1000, 0, 8, quint32(command.size())}, command));
    QCOMPARE(written.left(4), QByteArray(4, '\0'));
    QTRY_COMPARE(frame->state().ActualPosition, ilLeft);
    QTRY_COMPARE(frame->PaintBox1->rotation(), 0.0);
    QCOMPARE(m_server->clientCount(), 2); // the raw socket's client and the link
}

QTEST_MAIN(TestRemoteWindow)
#include "tst_remotewindow.moc"
