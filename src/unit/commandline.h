#pragma once

#include "hardware/cardfactory.h"

#include <QString>
#include <QStringList>

#include <optional>

class QCommandLineParser;

// The command line that both programs share:
//   tqm540-control [--simulate] [--card-library PATH] [--listen [ADDR:]PORT] [FILE]
//   tqm540-server  [--simulate] [--card-library PATH] [--listen [ADDR:]PORT] [FILE]
// (both also [--idle-timeout SECONDS] [--no-discovery] for the remote control, and
// [--http [ADDR:]PORT [--http-cert FILE --http-key FILE] [--http-insecure]] for the web page)
// plus --help and --version (the four-part build version).
struct ProgramOptions {
    // --idle-timeout's largest value: a week. Longer is as good as never (0).
    static constexpr int MaxIdleTimeoutS = 7 * 24 * 60 * 60;

    CardRequest card;
    // The remote control's address as given ("5025", "127.0.0.1:5025", "0.0.0.0:5025"); none
    // when not given. An empty one is given, and refused as no address.
    std::optional<QString> listen;
    // A configuration file to load after the start-up step; empty when none was given.
    QString configFile;
    // --idle-timeout: seconds a remote client may send no line, or take to end one, before it is
    // closed (0: never); empty when not given, and the remote control keeps its default.
    std::optional<int> idleTimeoutS;
    // --no-discovery: the unit is not announced on the network (mDNS/DNS-SD).
    bool discovery = true;
    // --http: the web page's address as given, as --listen's; none when not given (no web page).
    std::optional<QString> http;
    // --http-cert and --http-key: the web page's certificate and private key (PEM files), both or
    // neither; empty: the package's when it has one.
    QString httpCertificate;
    QString httpKey;
    // --http-insecure: plain HTTP may listen beyond loopback.
    bool httpInsecure = false;
};

namespace CommandLine {

// Adds the options and the positional argument to parser, with --help and --version.
void setUp(QCommandLineParser &parser, const QString &description);

// Parses arguments (program name first). On --help, --version or an error returns nothing and
// sets *exitCode and *output (*toStdErr for an error), which the caller prints before it exits;
// a program with a display may show the text instead.
std::optional<ProgramOptions> parse(QCommandLineParser &parser, const QStringList &arguments, int *exitCode,
                                    QString *output, bool *toStdErr);

} // namespace CommandLine
