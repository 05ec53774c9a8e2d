/*
 * Opens the window and a web server on the same unit, connects to the live socket as a page would,
 * and checks that a mouse click changes both the unit and the state the page receives. The page's
 * socket runs on the test's own event loop, so messages arrive only while a QTRY_ macro spins it.
 */
#include "app/trelaypanel.h"
#include "app/tvarnelform.h"
#include "support/simulatedwindow.h"
#include "support/windowprobe.h"
#include "unit/switchunit.h"
#include "web/webserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QWebSocket>

#include <memory>

// The window and its web page on one unit: a click in the window reaches an open page.
class TestWebWindow : public QObject, private SimulatedWindow {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void clickInTheWindowReachesThePage();

private:
    std::unique_ptr<WebServer> m_web;
};

void TestWebWindow::init()
{
    QVERIFY(openWindow());
    m_web = std::make_unique<WebServer>(m_form->unit());
    QString error;
    // Port 0 lets the system pick a free port, which the test reads back through port().
    QVERIFY2(m_web->listen(QHostAddress::LocalHost, 0, error), qPrintable(error));
}

void TestWebWindow::cleanup()
{
    // The server was given the form's unit, so it goes before the window closes.
    m_web.reset();
    closeWindow();
}

void TestWebWindow::clickInTheWindowReachesThePage()
{
    const QString base = QStringLiteral("127.0.0.1:%1").arg(m_web->port());
    QWebSocket page(QStringLiteral("http://") + base); // the Origin the page's own script sends
    QJsonObject last;
    connect(&page, &QWebSocket::textMessageReceived, this,
            [&last](const QString &message) { last = QJsonDocument::fromJson(message.toUtf8()).object(); });
    page.open(QUrl(QStringLiteral("ws://%1/api/live").arg(base)));
    // Until the first message, the missing keys give an undefined value, so toString() is empty
    // and QTRY_COMPARE tries again.
    const auto selected = [&last](int relay) {
        return last.value(QStringLiteral("switches"))
            .toArray()
            .at(relay)
            .toObject()
            .value(QStringLiteral("selected"));
    };
    QTRY_COMPARE(selected(0).toString(), QStringLiteral("right"));

    // Relay 1's left pin, as a user clicks it.
    QTest::mouseClick(probe(*m_form).RelayPanel()->viewport(), Qt::LeftButton, {}, QPoint(77, 39));
    // The unit has changed by the time the click returns; the page hears of it later, hence the
    // retry below.
    QCOMPARE(m_form->unit().relay(0).SelPosition, ilLeft);
    QTRY_COMPARE(selected(0).toString(), QStringLiteral("left"));
    QCOMPARE(m_web->livePageCount(), 1);
}

QTEST_MAIN(TestWebWindow)
#include "tst_webwindow.moc"
