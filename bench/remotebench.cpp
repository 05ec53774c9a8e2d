// Remote control speed on the simulated card, in one run:
//   - query round trips per second over loopback (*IDN? and ROUT:CLOS? (@101)), next to a bare
//     line echo server on the same loopback, the most any server could give this client;
//   - the time from sending ROUT:CLOS to its completion (*OPC? answered), next to the selection's
//     own fixed waits (the coil pulse and the wait after it), which it cannot beat.
// The server and the echo server run on the main thread's event loop, as in the programs; the
// client is a blocking socket on a thread of its own.
// Usage: remotebench [round trips]   (default 2000)

#include "benchhome.h"
#include "hardware/simulatedcard.h"
#include "hardware/switchcontroller.h"
#include "hardware/systemclock.h"
#include "remote/remoteserver.h"
#include "unit/switchunit.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Answers every line with itself.
class EchoServer final : public QObject {
public:
    EchoServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    while (s->canReadLine())
                        s->write(s->readLine());
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
};

// A blocking client: one line out, one line back, timed.
struct Client {
    explicit Client(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        ok = socket.waitForConnected(5000);
    }
    QByteArray ask(const QByteArray &line)
    {
        socket.write(line + '\n');
        while (!socket.canReadLine()) {
            if (!socket.waitForReadyRead(5000))
                return QByteArray();
        }
        return socket.readLine().trimmed();
    }
    double perSecond(const QByteArray &line, int count)
    {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < count; ++i) {
            if (ask(line).isEmpty())
                return 0;
        }
        return count / (double(t.nsecsElapsed()) / 1e9);
    }
    QTcpSocket socket;
    bool ok = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    QTemporaryDir home;
    useHomeOfThisRun(home);

    SystemClock clock;
    SwitchUnit unit(std::make_unique<SimulatedCard>(clock), clock, true);
    unit.startUp();
    RemoteServer server(unit);
    QString error;
    if (!server.listen(QHostAddress::LocalHost, 0, error)) {
        std::fprintf(stderr, "remotebench: %s\n", qPrintable(error));
        return 1;
    }
    EchoServer echo;
    const quint16 serverPort = server.port();
    const quint16 echoPort = echo.port();

    double echoRate = 0, idnRate = 0, closQueryRate = 0;
    std::vector<double> closeMs;
    const int closes = 20;
    std::thread client([&] {
        Client e(echoPort);
        Client s(serverPort);
        if (!e.ok || !s.ok)
            return;
        e.perSecond("*IDN?", count / 10); // warm up
        s.perSecond("*IDN?", count / 10);
        echoRate = e.perSecond("*IDN?", count);
        idnRate = s.perSecond("*IDN?", count);
        closQueryRate = s.perSecond("ROUT:CLOS? (@101)", count);
        for (int i = 0; i < closes; ++i) {
            QElapsedTimer t;
            t.start();
            s.ask(i % 2 ? "ROUT:CLOS (@101);*OPC?" : "ROUT:CLOS (@102);*OPC?");
            closeMs.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    client.join();
    if (closeMs.empty()) {
        std::fprintf(stderr, "remotebench: no connection\n");
        return 1;
    }

    std::sort(closeMs.begin(), closeMs.end());
    const double fixed = SwitchController::PulseMs + SwitchController::AfterPulseMs;
    std::printf("round trips per run:            %d\n", count);
    std::printf("echo server, *IDN? lines:       %.0f /s\n", echoRate);
    std::printf("*IDN?:                          %.0f /s (%.0f %% of echo)\n", idnRate,
                100 * idnRate / echoRate);
    std::printf("ROUT:CLOS? (@101):              %.0f /s (%.0f %% of echo)\n", closQueryRate,
                100 * closQueryRate / echoRate);
    std::printf("ROUT:CLOS to completion, %d closes, pulsed:\n", closes);
    std::printf("  fixed waits (pulse + after):  %.0f ms\n", fixed);
    std::printf("  median:                       %.1f ms (+%.1f ms)\n", closeMs[closeMs.size() / 2],
                closeMs[closeMs.size() / 2] - fixed);
    std::printf("  slowest:                      %.1f ms (+%.1f ms)\n", closeMs.back(),
                closeMs.back() - fixed);
    return 0;
}
