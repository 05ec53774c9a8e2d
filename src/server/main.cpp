#include "config/configfileerror.h"
#include "hardware/cardfactory.h"
#include "hardware/systemclock.h"
#include "instance/cardlock.h"
#include "remote/remoteserver.h"
#include "unit/buildversion.h"
#include "unit/commandline.h"
#include "unit/endingsignals.h"
#include "unit/logstore.h"
#include "unit/switchunit.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <cerrno>
#include <cstdio>

// tqm540-server: the switch unit without a display, for a rack PC or a test stand. It runs the
// start-up step and the readback, writes every log line to standard output as it is written,
// and ends cleanly on SIGTERM, SIGINT, SIGHUP or SIGQUIT, or when standard output is closed: the
// pulse under way finishes and releases its coil first.
//
// Exit codes: 0 after SIGTERM or SIGINT, --help, --version or a hand-over to the program that
// holds the card; 2 for a command-line error; 3 when another program holds the card; 4 when the
// lock folder cannot be used; 5 when the program that holds the card refused the file; 129 after
// SIGHUP, 131 after SIGQUIT, 141 when standard output was closed.

namespace {

EndingSignals *endingSignals = nullptr;

void printLine(std::FILE *stream, const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fputc('\n', stream);
    if (std::fflush(stream) != 0 && errno == EPIPE && stream == stdout && endingSignals)
        endingSignals->outputClosed();
    std::clearerr(stream);
}

void loadAtStart(SwitchUnit &unit, const QString &file)
{
    try {
        // No question: the command line asked for this file. A file that is not there or is no
        // configuration moves nothing.
        unit.loadConfig(file, {}, SwitchUnit::FileOrigin::Named);
    } catch (const ConfigFileError &error) {
        printLine(stderr, error.message());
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
    int exitCode = 0;
    QString output;
    bool toStdErr = false;
    const std::optional<ProgramOptions> options =
        CommandLine::parse(parser, QCoreApplication::arguments(), &exitCode, &output, &toStdErr);
    if (!options) {
        std::fputs(output.toLocal8Bit().constData(), toStdErr ? stderr : stdout);
        return exitCode;
    }

    SystemClock clock;
    CardChoice choice = createCard(clock, options->card);
    CardLock lock;
    if (const std::optional<int> exitNow = lock.takeCard(choice.simulated, options->configFile))
        return *exitNow;

    EndingSignals ending;
    endingSignals = &ending;

    SwitchUnit unit(std::move(choice.card), clock, choice.simulated, choice.note);
    QObject::connect(&ending, &EndingSignals::ending, &app, [&unit](int signal) {
        unit.appendLog(QStringLiteral("Ending on ") + EndingSignals::name(signal));
        QCoreApplication::exit(EndingSignals::exitCode(signal));
    });
    for (qsizetype i = 0; i < unit.log().lineCount(); ++i)
        printLine(stdout, unit.log().line(i));
    QObject::connect(&unit, &SwitchUnit::logLine, &app, [](const QString &line) { printLine(stdout, line); });
    QObject::connect(&unit, &SwitchUnit::startUpFileError, &app,
                     [](const QString &message) { printLine(stderr, message); });
    QObject::connect(&lock, &CardLock::openRequested, &app,
                     [&unit](const QString &file) { loadAtStart(unit, file); });

    // Remote control: 127.0.0.1:5025 unless --listen names another address. It listens once the
    // start-up step has run, so no command reaches an unconfigured card.
    QHostAddress listenAddress(QHostAddress::LocalHost);
    quint16 listenPort = RemoteServer::DefaultPort;
    if (!options->listen.isEmpty()) {
        QString error;
        if (!RemoteServer::parseListenAddress(options->listen, listenAddress, listenPort, error)) {
            printLine(stderr, QStringLiteral("--listen: ") + error);
            return 2;
        }
    }
    RemoteServer remote(unit);
    if (options->idleTimeoutS)
        remote.setIdleTimeout(*options->idleTimeoutS);

    QTimer::singleShot(0, &app, [&unit, &remote, listenAddress, listenPort, file = options->configFile] {
        unit.startUp();
        if (!file.isEmpty())
            loadAtStart(unit, file);
        // A port that another program holds (or a second server on the simulated card) leaves
        // this one without remote control, said on standard error and in the log; the unit and its
        // readback go on.
        QString error;
        if (!remote.listen(listenAddress, listenPort, error)) {
            const QString why = QStringLiteral("Remote control cannot listen on %1:%2: %3")
                                    .arg(listenAddress.toString())
                                    .arg(listenPort)
                                    .arg(error);
            printLine(stderr, why);
            unit.appendLog(why);
            return;
        }
        printLine(stdout, QStringLiteral("Listening on ") + remote.addressText());
    });
    return QCoreApplication::exec();
}
