#include "app/logo.h"
#include "app/startrefusal.h"
#include "app/tvarnelform.h"
#include "base/buildversion.h"
#include "base/lineoutput.h"
#include "base/logstore.h"
#include "hardware/cardfactory.h"
#include "hardware/systemclock.h"
#include "instance/cardlock.h"
#include "remote/addressoption.h"
#include "remote/dnssdannouncer.h"
#include "remote/remoteserver.h"
#include "remote/vxi11server.h"
#include "unit/commandline.h"
#include "unit/endingsignals.h"
#include "unit/switchunit.h"
#include "web/webpageoption.h"
#include "web/webserver.h"
#include "windows/taboutform.h"
#include "windows/tlogform.h"

#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSignalBlocker>
#include <QSslConfiguration>

#include <cstdio>
#include <optional>
#include <unistd.h>

// tqm540-control [--simulate] [--card-library PATH] [--listen [ADDR:]PORT] [--http [ADDR:]PORT] [FILE]
//
// A FILE (a configuration opened from the desktop) is loaded after the start-up step as the Load
// command loads a chosen one. A second start on the same card hands FILE to the program that
// holds it, or brings that program's window to the front, and exits with 0; when another user's
// program holds the card it says who and exits with 3; when the lock folder cannot be used it
// says why and exits with 4; when the running window refuses the file (locked out by a remote
// client) it exits with 5. Each refusal is also shown in a message box. A command-line error
// (--http beyond loopback without a certificate among them) ends it with 2.
namespace {

// --help and --version print their text and exit, also where no display can be reached: they are
// answered before the application object connects to the display.
bool asksOnlyForText(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "--")
            break;
        if (a == "-h" || a == "--help" || a == "-help" || a == "--help-all" || a == "-v" ||
            a == "--version" || a == "-version")
            return true;
    }
    return false;
}

std::optional<ProgramOptions> readCommandLine(int *exitCode)
{
    QCoreApplication::setApplicationName(QStringLiteral("TQM540 RF Switch Control"));
    QCoreApplication::setOrganizationName(QStringLiteral("Orvane"));
    QCoreApplication::setApplicationVersion(BuildVersion::current().text());
    QCommandLineParser parser;
    CommandLine::setUp(parser,
                       QStringLiteral("TQM540 RF Switch Control: operates the TQM540 RF switch unit."));
    QString output;
    bool toStdErr = false;
    std::optional<ProgramOptions> options =
        CommandLine::parse(parser, QCoreApplication::arguments(), exitCode, &output, &toStdErr);
    if (!options)
        std::fputs(output.toLocal8Bit().constData(), toStdErr ? stderr : stdout);
    return options;
}

} // namespace

int main(int argc, char *argv[])
{
    int exitCode = 0;
    if (asksOnlyForText(argc, argv)) {
        QCoreApplication textOnly(argc, argv);
        readCommandLine(&exitCode);
        return exitCode;
    }

    QApplication app(argc, argv);
    const std::optional<ProgramOptions> options = readCommandLine(&exitCode);
    if (!options)
        return exitCode;
    // The web page: only when --http asks for it, read before the card is taken.
    QHostAddress httpAddress(QHostAddress::LocalHost);
    quint16 httpPort = WebServer::DefaultPort;
    std::optional<QSslConfiguration> httpTls;
    if (options->http && (!readAddressOption(QStringLiteral("http"), *options->http, WebServer::DefaultPort,
                                             httpAddress, httpPort) ||
                          !readWebPageTls(*options, httpAddress, httpTls)))
        return 2;

    SystemClock clock;
    CardChoice choice = createCard(clock, options->card);
    CardLock lock;
    if (const std::optional<int> exitNow = lock.takeCard(choice.simulated, options->configFile)) {
        // Started from the desktop, nobody reads standard error.
        if (*exitNow != 0)
            showStartRefusal(lock.message());
        return *exitNow;
    }

    // The lines scripts read ("Listening on ..."), written by a thread of their own: a terminal
    // nobody reads must not hold the window (and a coil) while the user turns remote control on.
    std::fflush(stdout);
    LineOutput standardOutput(STDOUT_FILENO);
    SwitchUnit unit(std::move(choice.card), clock, choice.simulated, choice.note);
    // SIGTERM, SIGINT, SIGHUP, SIGQUIT: the pulse under way finishes, then the program ends
    // without the close questions (nobody is there to answer them).
    EndingSignals ending;
    QObject::connect(&ending, &EndingSignals::ending, &app, [&unit](int signal) {
        unit.appendLog(QStringLiteral("Ending on ") + EndingSignals::name(signal));
        QCoreApplication::exit(EndingSignals::exitCode(signal));
    });

    // The three windows, in this order; the first is the main window, whose closing ends the
    // program. The start-up step runs once the event loop is idle, after all three exist.
    TVarnelForm form(unit);
    TLogForm logForm(unit.log());
    form.setLogWindow(&logForm);
    TAboutForm aboutForm(makeLogoPixmap());
    aboutForm.setConfigFolder(unit.configFolder(), unit.sharedDocuments().source !=
                                                       ConfigPaths::SharedDocumentsSource::UserDocuments);

    // A locked-out window opens no file; the second start hears why and ends with an error.
    lock.setOpenFilter([&unit](const QString &file) { return unit.refusalToOpen(file); });
    QObject::connect(&lock, &CardLock::raiseRequested, &form, &TVarnelForm::bringToFront);
    QObject::connect(&lock, &CardLock::openRequested, &form, [&form](const QString &file) {
        form.bringToFront();
        form.openConfigFileLater(file);
    });
    if (!options->configFile.isEmpty()) {
        QObject::connect(&form, &TVarnelForm::startedUp, &form,
                         [&form, file = options->configFile] { form.openConfigFileLater(file); });
    }

    // Remote control: only when asked, by --listen or by the window's switch (kept per user);
    // then 127.0.0.1:5025 unless --listen names another address. It starts listening after the
    // start-up step, so no command reaches an unconfigured card.
    QHostAddress listenAddress(QHostAddress::LocalHost);
    quint16 listenPort = RemoteServer::DefaultPort;
    if (options->listen && !readAddressOption(QStringLiteral("listen"), *options->listen,
                                              RemoteServer::DefaultPort, listenAddress, listenPort))
        return 2;
    // Declared before remote control, which tells its last client count as it goes.
    std::optional<WebServer> web;
    RemoteServer remote(unit);
    // VXI-11 (TCPIP::host::INSTR) listens whenever the raw socket does, on its address.
    Vxi11Server vxi11(remote, unit);
    // Announced on the network by mDNS/DNS-SD while it listens beyond loopback, unless turned off.
    std::optional<DnsSdAnnouncer> announcer;
    if (options->discovery)
        announcer.emplace(remote, &vxi11, unit);
    if (options->idleTimeoutS)
        remote.setIdleTimeout(*options->idleTimeoutS);
    // The web page shows the window's unit: a click here reaches every open page as a SCPI
    // command does. It listens once the start-up step has run, as remote control does.
    if (options->http) {
        web.emplace(unit);
        if (httpTls)
            web->setTls(*httpTls);
        // The page's changes go through remote control, as a script's do.
        web->setRemoteControl(&remote, &vxi11);
        QObject::connect(&form, &TVarnelForm::startedUp, &form, [&, httpAddress, httpPort] {
            QString error;
            if (!web->listen(httpAddress, httpPort, error)) {
                unit.appendLog(QStringLiteral("The web page cannot listen on %1:%2: %3")
                                   .arg(httpAddress.toString(), QString::number(httpPort), error),
                               LogLevel::Error);
                return;
            }
            standardOutput.write(QStringLiteral("Web page on %1://%2/\n")
                                     .arg(web->isHttps() ? QStringLiteral("https") : QStringLiteral("http"),
                                          web->addressText())
                                     .toUtf8());
            if (announcer)
                announcer->setWebPage(httpAddress, web->port());
        });
    }
    const auto showListening = [&form, &remote, &web, listenAddress] {
        form.setRemoteListening(remote.isListening() ? remote.addressText() : QString(),
                                remote.clientCount());
        if (web)
            web->setScpiEndpoint(listenAddress, remote.isListening() ? remote.port() : 0);
    };
    const auto setListening = [&, showListening](bool on) {
        if (!on) {
            remote.close();
        } else if (!remote.isListening()) {
            QString error;
            if (remote.listen(listenAddress, listenPort, error)) {
                standardOutput.write(QStringLiteral("Listening on %1\n").arg(remote.addressText()).toUtf8());
            } else {
                unit.appendLog(QStringLiteral("Remote control cannot listen: ") + error);
            }
        }
        showListening();
    };
    QObject::connect(&remote, &RemoteServer::clientCountChanged, &form, showListening);
    QObject::connect(&form, &TVarnelForm::remoteControlRequested, &form, setListening);
    if (options->listen) {
        const QSignalBlocker quiet(form.RemoteControlBox()); // this run only: the kept choice stays
        form.RemoteControlBox()->setChecked(true);
    }
    if (form.RemoteControlBox()->isChecked())
        QObject::connect(&form, &TVarnelForm::startedUp, &form, [setListening] { setListening(true); });

    form.show();
    return QApplication::exec();
}
