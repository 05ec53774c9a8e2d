// Remote control speed on the simulated card, in one run:
//   - query round trips per second over loopback (*IDN? and ROUT:CLOS? (@101)), next to a bare
//     line echo server on the same loopback, the most any server could give this client;
//   - ROUT:CLOS:STAT? (twenty card calls a query) from the real tqm540-server process with its
//     standard output on a pipe that this program reads, as the journal reads it under systemd:
//     as it runs by default (events only) and with --log-card-calls, next to the echo server run
//     as a process of its own (a process answers slower than a thread of this one);
//   - the time from sending ROUT:CLOS to its completion (*OPC? answered), next to the selection's
//     own fixed waits (the coil pulse and the wait after it), which it cannot beat;
//   - the time *IDN? takes to answer while another client closes switches in a loop, next to the
//     same query with nobody switching.
// The server and the echo server run on the main thread's event loop, as in the programs; the
// client is a blocking socket on a thread of its own.
// Usage: remotebench [round trips]   (default 2000); remotebench --echo runs the echo server alone.

#include "benchhome.h"
#include "hardware/simulatedcard.h"
#include "hardware/switchcontroller.h"
#include "hardware/systemclock.h"
#include "remote/remoteserver.h"
#include "unit/switchunit.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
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
                    s->flush(); // as the remote server answers: at once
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

// A server process on a free port that says "Listening on ADDR:PORT", its output read (and
// dropped) as it comes.
struct ServerProcess {
    ServerProcess(const QString &program, const QStringList &arguments)
    {
        process.start(program, arguments);
        static const QRegularExpression listening(QStringLiteral("^Listening on [0-9.]+:(\\d+)$"));
        QDeadlineTimer deadline(20000);
        while (port == 0 && !deadline.hasExpired() &&
               process.waitForReadyRead(int(deadline.remainingTime()))) {
            while (process.canReadLine()) {
                const QRegularExpressionMatch m =
                    listening.match(QString::fromUtf8(process.readLine()).trimmed());
                if (m.hasMatch())
                    port = m.captured(1).toUShort();
            }
        }
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                         [this] { lines += process.readAllStandardOutput().count('\n'); });
    }
    ~ServerProcess()
    {
        process.terminate();
        process.waitForFinished(5000);
    }
    QProcess process;
    quint16 port = 0;
    qint64 lines = 0; // output lines after the start
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--echo") == 0) {
        EchoServer echo;
        std::printf("Listening on 127.0.0.1:%u\n", unsigned(echo.port()));
        std::fflush(stdout);
        return QCoreApplication::exec();
    }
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
    const QStringList simulated{QStringLiteral("--simulate"), QStringLiteral("--listen"),
                                QStringLiteral("127.0.0.1:0")};
    ServerProcess quiet(QStringLiteral(TQM540_SERVER), simulated);
    ServerProcess chatty(QStringLiteral(TQM540_SERVER),
                         simulated + QStringList{QStringLiteral("--log-card-calls")});
    // The same echo server in a process of its own: the measure for a server process.
    ServerProcess echoProcess(QCoreApplication::applicationFilePath(), {QStringLiteral("--echo")});
    if (quiet.port == 0 || chatty.port == 0 || echoProcess.port == 0) {
        std::fprintf(stderr, "remotebench: %s did not start\n", TQM540_SERVER);
        return 1;
    }

    double echoRate = 0, idnRate = 0, closQueryRate = 0;
    double stateRate = 0, quietStateRate = 0, chattyStateRate = 0, echoProcessRate = 0;
    std::vector<double> closeMs;
    const int closes = 20;
    std::vector<double> idnQuietMs, idnBusyMs;
    const int idns = 40;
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
        stateRate = s.perSecond("ROUT:CLOS:STAT?", count);
        Client q(quiet.port);
        Client c(chatty.port);
        Client p(echoProcess.port);
        q.perSecond("ROUT:CLOS:STAT?", count / 10);
        c.perSecond("ROUT:CLOS:STAT?", count / 10);
        p.perSecond("ROUT:CLOS:STAT?", count / 10);
        // Taken in turns, so that a busy moment of the machine falls on all three alike.
        for (int round = 0; round < 5; ++round) {
            echoProcessRate += p.perSecond("ROUT:CLOS:STAT?", count / 5) / 5;
            quietStateRate += q.perSecond("ROUT:CLOS:STAT?", count / 5) / 5;
            chattyStateRate += c.perSecond("ROUT:CLOS:STAT?", count / 5) / 5;
        }
        for (int i = 0; i < closes; ++i) {
            QElapsedTimer t;
            t.start();
            s.ask(i % 2 ? "ROUT:CLOS (@101);*OPC?" : "ROUT:CLOS (@102);*OPC?");
            closeMs.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        const auto timedIdn = [&s] {
            QElapsedTimer t;
            t.start();
            s.ask("*IDN?");
            return double(t.nsecsElapsed()) / 1e6;
        };
        for (int i = 0; i < idns; ++i)
            idnQuietMs.push_back(timedIdn());
        // A second client switches until the queries are done; they come at a pace of their own
        // (37 ms apart), so that they fall on every phase of its moves.
        std::atomic<bool> switching = true;
        std::thread switcher([&switching, serverPort] {
            Client w(serverPort);
            for (int i = 0; w.ok && switching; ++i)
                w.ask(i % 2 ? "ROUT:CLOS (@101);*OPC?" : "ROUT:CLOS (@102);*OPC?");
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (int i = 0; i < idns; ++i) {
            idnBusyMs.push_back(timedIdn());
            std::this_thread::sleep_for(std::chrono::milliseconds(37));
        }
        switching = false;
        switcher.join();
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
    std::printf("ROUT:CLOS:STAT?:                %.0f /s (%.0f %% of echo)\n", stateRate,
                100 * stateRate / echoRate);
    std::printf("processes, output on a pipe, ROUT:CLOS:STAT? lines:\n");
    std::printf("  echo server process:          %.0f /s\n", echoProcessRate);
    std::printf("  tqm540-server (events only):  %.0f /s (%.2f of the echo process), %lld lines written\n",
                quietStateRate, quietStateRate / echoProcessRate, static_cast<long long>(quiet.lines));
    std::printf("  tqm540-server --log-card-calls: %.0f /s (%.2f of the echo process), %lld lines written\n",
                chattyStateRate, chattyStateRate / echoProcessRate, static_cast<long long>(chatty.lines));
    std::printf("ROUT:CLOS to completion, %d closes, pulsed:\n", closes);
    std::printf("  fixed waits (pulse + after):  %.0f ms\n", fixed);
    std::printf("  median:                       %.1f ms (+%.1f ms)\n", closeMs[closeMs.size() / 2],
                closeMs[closeMs.size() / 2] - fixed);
    std::printf("  slowest:                      %.1f ms (+%.1f ms)\n", closeMs.back(),
                closeMs.back() - fixed);
    std::sort(idnQuietMs.begin(), idnQuietMs.end());
    std::sort(idnBusyMs.begin(), idnBusyMs.end());
    std::printf("*IDN? answer time, %d queries:\n", idns);
    std::printf("  nobody switching, median:     %.2f ms\n", idnQuietMs[idnQuietMs.size() / 2]);
    std::printf("  another client switching:     median %.2f ms, slowest %.1f ms\n",
                idnBusyMs[idnBusyMs.size() / 2], idnBusyMs.back());
    return 0;
}
