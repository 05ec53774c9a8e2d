#include "base/buildversion.h"
#include "base/lineoutput.h"
#include "base/logstore.h"
#include "config/configfileerror.h"
#include "hardware/cardfactory.h"
#include "hardware/systemclock.h"
#include "instance/cardlock.h"
#include "remote/addressoption.h"
#include "remote/dnssdannouncer.h"
#include "remote/remoteserver.h"
#include "remote/simulationcommands.h"
#include "remote/vxi11server.h"
#include "server/serverlog.h"
#include "server/systemdnotifier.h"
#include "unit/commandline.h"
#include "unit/endingsignals.h"
#include "unit/eventwriter.h"
#include "unit/simulation.h"
#include "unit/switchunit.h"
#include "web/webpageoption.h"
#include "web/webpassword.h"
#include "web/webserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSslConfiguration>
#include <QTimer>

#include <cstdio>
#include <optional>
#include <unistd.h>

// tqm540-server: the switch unit without a display, for a rack PC or a test stand. It runs the
// start-up step and the readback, writes the log's events to standard output as they happen (the
// card calls too with --log-card-calls; see ServerLog), tells systemd when it is ready and that it
// is alive (SystemdNotifier), and ends cleanly on SIGTERM, SIGINT, SIGHUP or SIGQUIT, or when
// standard output is closed: the pulse under way finishes and releases its coil first.
//
// Exit codes: 0 after SIGTERM or SIGINT, --help or --version; 2 for a command-line error; 3 when
// another program holds the card; 4 when the lock folder cannot be used; 5 when the program that
// holds the card refused the file; 6 when that program took the start's request (and its file)
// instead: this one listens nowhere; 129 after SIGHUP, 131 after SIGQUIT, 141 when standard
// output was closed.

namespace {

// Before the unit runs: a plain write.
void printLine(std::FILE *stream, const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// Once the unit runs, its output goes through a LineOutput: a reader who stops reading must not
// hold the unit's thread.
void printLine(LineOutput &output, const QString &line)
{
    output.write(line.toUtf8() + '\n');
}

void loadAtStart(SwitchUnit &unit, LineOutput &errors, const QString &file)
{
    try {
        // No question: the command line asked for this file. A file that is not there or is no
        // configuration moves nothing.
        unit.loadConfig(file, {}, SwitchUnit::FileOrigin::Named);
    } catch (const ConfigFileError &error) {
        printLine(errors, error.message());
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tqm540-server"));
    QCoreApplication::setOrganizationName(QStringLiteral("Orvane"));
    QCoreApplication::setApplicationVersion(BuildVersion::current().text());

    QCommandLineParser parser;
    CommandLine::setUp(parser, QStringLiteral("TQM540 RF Switch Control without a display: the switch unit "
                                              "with its readback, the log on standard output."));
    const QString logCardCalls = QStringLiteral("log-card-calls");
    parser.addOption(
        {logCardCalls, QStringLiteral("Write every card call to the log too (a readback writes 21 "
                                      "lines), not only the events.")});
    const QString faults = QStringLiteral("faults");
    parser.addOption(
        {faults,
         QStringLiteral("With --simulate: set the simulated card's faults at start, from a file of "
                        "SIMulate commands, one a line (see docs/remote.md)."),
         QStringLiteral("FILE")});
    const QString setWebPassword = QStringLiteral("set-web-password");
    parser.addOption(
        {setWebPassword,
         QStringLiteral("Set the password that lets the web page change the unit, read from the terminal "
                        "without echo or as one line of standard input, kept as a yescrypt hash in %1; then "
                        "end. Without a password nobody can log in.")
             .arg(WebPassword::defaultPath())});
    int exitCode = 0;
    QString output;
    bool toStdErr = false;
    const std::optional<ProgramOptions> options =
        CommandLine::parse(parser, QCoreApplication::arguments(), &exitCode, &output, &toStdErr);
    if (!options) {
        std::fputs(output.toLocal8Bit().constData(), toStdErr ? stderr : stdout);
        return exitCode;
    }
    // The web page: only when --http asks for it; its address and certificate are read before
    // anything starts, so that a refusal leaves the card alone.
    QHostAddress httpAddress(QHostAddress::LocalHost);
    quint16 httpPort = WebServer::DefaultPort;
    std::optional<QSslConfiguration> httpTls;
    if (options->http && (!readAddressOption(QStringLiteral("http"), *options->http, WebServer::DefaultPort,
                                             httpAddress, httpPort) ||
                          !readWebPageTls(*options, httpAddress, httpTls)))
        return 2;

    if (parser.isSet(setWebPassword)) {
        QByteArray password;
        QString error;
        const QString path = WebPassword::defaultPath();
        if (!WebPassword::readFromInput(password, error) || !WebPassword::set(path, password, error)) {
            printLine(stderr, QStringLiteral("--set-web-password: ") + error);
            return 1;
        }
        printLine(stdout, QStringLiteral("Web page password set in ") + path);
        return 0;
    }

    SystemClock clock;
    CardChoice choice = createCard(clock, options->card);
    if (parser.isSet(faults) && !choice.simulated) {
        printLine(stderr, QStringLiteral("--faults: only the simulated card takes faults (--simulate)"));
        return 2;
    }
    CardLock lock;
    lock.setHeadless(true);
    if (const std::optional<int> exitNow = lock.takeCard(choice.simulated, options->configFile))
        return *exitNow;

    EndingSignals ending;

    // From here on nothing writes to standard output or error but these two, in order.
    std::fflush(stdout);
    std::fflush(stderr);
    LineOutput standardOutput(STDOUT_FILENO);
    LineOutput standardError(STDERR_FILENO);
    QObject::connect(&standardOutput, &LineOutput::closed, &ending, &EndingSignals::outputClosed);
    ServerLog log(standardOutput, ServerLog::isJournal(STDOUT_FILENO), parser.isSet(logCardCalls));
    SystemdNotifier systemd;
    SwitchUnit unit(std::move(choice.card), clock, choice.simulated, choice.note);
    // Before the start-up step, so that a card set to fail fails its configuration there too.
    if (parser.isSet(faults)) {
        const QString file = parser.value(faults);
        const QString error = SimulationCommands::runFile(*unit.simulation(), file);
        if (!error.isEmpty()) {
            printLine(standardError, QStringLiteral("--faults %1: %2").arg(file, error));
            return 2;
        }
    }
    QObject::connect(&ending, &EndingSignals::ending, &app, [&unit](int signal) {
        unit.appendLog(QStringLiteral("Ending on ") + EndingSignals::name(signal));
        QCoreApplication::exit(EndingSignals::exitCode(signal));
    });
    log.write(QStringLiteral("tqm540-server %1 starting on %2; configuration folder %3")
                  .arg(BuildVersion::current().text(), choice.description, unit.configFolder()),
              LogLevel::Info);
    for (qsizetype i = 0; i < unit.log().lineCount(); ++i)
        log.write(unit.log().line(i), unit.log().level(i));
    // A reader that stalled and then read again hears how much it missed; the unit's own log
    // kept every line.
    QObject::connect(&standardOutput, &LineOutput::dropped, &unit, [&unit](quint64 count) {
        unit.appendLog(QStringLiteral("Standard output was not read: %1 log line(s) dropped").arg(count),
                       LogLevel::Warning);
    });
    RemoteServer remote(unit);
    // VXI-11 (TCPIP::host::INSTR) listens whenever the raw socket does, on its address.
    Vxi11Server vxi11(remote, unit);
    // Announced on the network by mDNS/DNS-SD while it listens beyond loopback, unless turned off.
    std::optional<DnsSdAnnouncer> announcer;
    if (options->discovery)
        announcer.emplace(remote, &vxi11, unit);
    // `systemctl status` shows the card's state and the clients, from READY=1 on updated with
    // every event.
    bool ready = false;
    const auto status = [&unit, &remote] {
        return QStringLiteral("Card %1; %2")
            .arg(
                EventWriter::cardState(unit),
                remote.isListening()
                    ? QStringLiteral("%1 client(s) on %2").arg(remote.clientCount()).arg(remote.addressText())
                    : QStringLiteral("remote control not listening"));
    };
    const QMetaObject::Connection logAndStatus =
        QObject::connect(&unit, &SwitchUnit::logLine, &app,
                         [&log, &systemd, &status, &ready](const QString &line, LogLevel level) {
                             log.write(line, level);
                             if (ready && !isCardCall(level))
                                 systemd.setStatus(status());
                         });
    QObject::connect(&unit, &SwitchUnit::startUpFileError, &app,
                     [&log](const QString &message) { log.write(message, LogLevel::Error); });
    // A second start's file moves no switch while a client has locked local control out; the
    // second start hears why and ends with an error.
    lock.setOpenFilter([&unit](const QString &file) { return unit.refusalToOpen(file); });
    QObject::connect(&lock, &CardLock::openRequested, &app, [&unit, &standardError](const QString &file) {
        loadAtStart(unit, standardError, file);
    });

    // Remote control: 127.0.0.1:5025 unless --listen names another address. It listens once the
    // start-up step has run, so no command reaches an unconfigured card.
    QHostAddress listenAddress(QHostAddress::LocalHost);
    quint16 listenPort = RemoteServer::DefaultPort;
    if (options->listen && !readAddressOption(QStringLiteral("listen"), *options->listen,
                                              RemoteServer::DefaultPort, listenAddress, listenPort))
        return 2;
    if (options->idleTimeoutS)
        remote.setIdleTimeout(*options->idleTimeoutS);
    std::optional<WebServer> web;
    if (options->http) {
        web.emplace(unit);
        if (httpTls)
            web->setTls(*httpTls);
        web->setRemoteControl(&remote, &vxi11);
    }

    // A port that another program holds (or a second server on the simulated card) leaves this one
    // without that service, said on standard error and in the log; the unit and its readback go on.
    const auto cannotListen = [&unit, &standardError](const QString &service, const QHostAddress &address,
                                                      quint16 port, const QString &error) {
        const QString why = QStringLiteral("%1 cannot listen on %2:%3: %4")
                                .arg(service, address.toString(), QString::number(port), error);
        printLine(standardError, why);
        unit.appendLog(why, LogLevel::Error);
    };
    QTimer::singleShot(0, &app, [&, listenAddress, listenPort, file = options->configFile] {
        unit.startUp();
        if (!file.isEmpty())
            loadAtStart(unit, standardError, file);
        QString error;
        if (!remote.listen(listenAddress, listenPort, error)) {
            cannotListen(QStringLiteral("Remote control"), listenAddress, listenPort, error);
        } else {
            // The one line that is not a log line: scripts read the port from it.
            printLine(standardOutput, QStringLiteral("Listening on ") + remote.addressText());
        }
        if (web) {
            web->setScpiEndpoint(listenAddress, remote.isListening() ? remote.port() : 0);
            if (!web->listen(httpAddress, httpPort, error)) {
                cannotListen(QStringLiteral("The web page"), httpAddress, httpPort, error);
            } else {
                printLine(standardOutput,
                          QStringLiteral("Web page on %1://%2/")
                              .arg(web->isHttps() ? QStringLiteral("https") : QStringLiteral("http"),
                                   web->addressText()));
                if (announcer)
                    announcer->setWebPage(httpAddress, web->port());
            }
        }
        ready = true;
        systemd.notify("READY=1");
        systemd.setStatus(status());
    });
    const int ended = QCoreApplication::exec();
    // The status line reads locals that go before the unit does, which still logs as it goes
    // (the remote server's last client, the health store's last write): the log alone hears that.
    QObject::disconnect(logAndStatus);
    QObject::connect(&unit, &SwitchUnit::logLine, &app,
                     [&log](const QString &line, LogLevel level) { log.write(line, level); });
    systemd.notify("STOPPING=1");
    unit.appendLog(QStringLiteral("tqm540-server stopped"));
    return ended;
}
