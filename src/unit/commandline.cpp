#include "unit/commandline.h"

#include "base/buildversion.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

namespace CommandLine {

void setUp(QCommandLineParser &parser, const QString &description)
{
    parser.setApplicationDescription(description);
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(
        {QStringLiteral("simulate"),
         QStringLiteral("Run on the simulated card instead of the card library (no switch moves).")});
    parser.addOption({QStringLiteral("card-library"),
                      QStringLiteral("Load the card library from <path> (an absolute path) instead of "
                                     "$TQM540_CARD_LIBRARY or libOstrel.so."),
                      QStringLiteral("path")});
    parser.addOption(
        {QStringLiteral("listen"),
         QStringLiteral("Accept SCPI remote control on [address:]port (5025 means 127.0.0.1:5025, an "
                        "address alone port 5025, IPv6 in brackets: [::1]:5025; port 0 picks a free one)."),
         QStringLiteral("[address:]port")});
    parser.addOption({QStringLiteral("idle-timeout"),
                      QStringLiteral("Close a remote control client that sends no line for <seconds>, "
                                     "or takes longer to end one (0 to %1, a week; 0: never; default 600).")
                          .arg(ProgramOptions::MaxIdleTimeoutS),
                      QStringLiteral("seconds")});
    parser.addOption({QStringLiteral("no-discovery"),
                      QStringLiteral("Do not announce the unit on the network by mDNS/DNS-SD (it is "
                                     "announced while remote control listens beyond loopback).")});
    parser.addOption(
        {QStringLiteral("http"),
         QStringLiteral("Serve the unit's web page on [address:]port (8080 means 127.0.0.1:8080; port 0 "
                        "picks a free one); without it nothing listens for HTTP. HTTPS when a "
                        "certificate is at hand (--http-cert, or the package's in /etc/tqm540)."),
         QStringLiteral("[address:]port")});
    parser.addOption({QStringLiteral("http-cert"),
                      QStringLiteral("Serve the web page over HTTPS with the certificate (PEM) in "
                                     "<file>; with --http-key."),
                      QStringLiteral("file")});
    parser.addOption({QStringLiteral("http-key"),
                      QStringLiteral("The private key (PEM) of --http-cert's certificate."),
                      QStringLiteral("file")});
    parser.addOption(
        {QStringLiteral("http-insecure"),
         QStringLiteral("Allow plain HTTP beyond loopback (without it, --http on another address "
                        "needs a certificate).")});
    parser.addPositionalArgument(
        QStringLiteral("file"),
        QStringLiteral("A configuration file (.RFSwitchConfig) to load after start-up."),
        QStringLiteral("[file]"));
}

std::optional<ProgramOptions> parse(QCommandLineParser &parser, const QStringList &arguments, int *exitCode,
                                    QString *output, bool *toStdErr)
{
    *exitCode = 0;
    *toStdErr = false;
    if (!parser.parse(arguments)) {
        *exitCode = 2;
        *toStdErr = true;
        *output = parser.errorText() + QLatin1Char('\n');
        return std::nullopt;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        *output = parser.helpText();
        return std::nullopt;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        *output = QStringLiteral("%1 %2\n").arg(QFileInfo(arguments.value(0)).fileName(),
                                                BuildVersion::current().text());
        return std::nullopt;
    }
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
        *exitCode = 2;
        *toStdErr = true;
        *output = QStringLiteral("Only one configuration file can be given.\n");
        return std::nullopt;
    }

    ProgramOptions options;
    options.card.simulate = parser.isSet(QStringLiteral("simulate"));
    options.card.libraryPath = parser.value(QStringLiteral("card-library"));
    if (parser.isSet(QStringLiteral("listen")))
        options.listen = parser.value(QStringLiteral("listen"));
    options.discovery = !parser.isSet(QStringLiteral("no-discovery"));
    if (parser.isSet(QStringLiteral("http")))
        options.http = parser.value(QStringLiteral("http"));
    options.httpCertificate = parser.value(QStringLiteral("http-cert"));
    options.httpKey = parser.value(QStringLiteral("http-key"));
    options.httpInsecure = parser.isSet(QStringLiteral("http-insecure"));
    if (options.httpCertificate.isEmpty() != options.httpKey.isEmpty()) {
        *exitCode = 2;
        *toStdErr = true;
        *output = QStringLiteral("--http-cert and --http-key go together: the certificate and its key.\n");
        return std::nullopt;
    }
    if (parser.isSet(QStringLiteral("idle-timeout"))) {
        bool ok = false;
        const int seconds = parser.value(QStringLiteral("idle-timeout")).toInt(&ok);
        if (!ok || seconds < 0 || seconds > ProgramOptions::MaxIdleTimeoutS) {
            *exitCode = 2;
            *toStdErr = true;
            *output =
                QStringLiteral("--idle-timeout takes a number of seconds from 0 to %1 (a week; 0: never), "
                               "not \"%2\".\n")
                    .arg(ProgramOptions::MaxIdleTimeoutS)
                    .arg(parser.value(QStringLiteral("idle-timeout")));
            return std::nullopt;
        }
        options.idleTimeoutS = seconds;
    }
    // Made absolute against the working directory of this start: a second start hands the path
    // to a program that may run elsewhere.
    if (!files.isEmpty() && !files.constFirst().isEmpty())
        options.configFile = QDir::current().absoluteFilePath(files.constFirst());
    return options;
}

} // namespace CommandLine
