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
         QStringLiteral("Accept SCPI remote control on [address:]port (5025 means 127.0.0.1:5025; "
                        "port 0 picks a free one)."),
         QStringLiteral("[address:]port")});
    parser.addOption({QStringLiteral("idle-timeout"),
                      QStringLiteral("Close a remote control client that sends nothing for <seconds> "
                                     "(0: never; default 600)."),
                      QStringLiteral("seconds")});
    parser.addOption({QStringLiteral("no-discovery"),
                      QStringLiteral("Do not announce the unit on the network by mDNS/DNS-SD (it is "
                                     "announced while remote control listens beyond loopback).")});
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
    options.listen = parser.value(QStringLiteral("listen"));
    options.discovery = !parser.isSet(QStringLiteral("no-discovery"));
    if (parser.isSet(QStringLiteral("idle-timeout"))) {
        bool ok = false;
        const int seconds = parser.value(QStringLiteral("idle-timeout")).toInt(&ok);
        if (!ok || seconds < 0) {
            *exitCode = 2;
            *toStdErr = true;
            *output = QStringLiteral("--idle-timeout takes a number of seconds (0: never).\n");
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
