#pragma once

#include <QHostAddress>
#include <QString>

#include <optional>

class QSslConfiguration;
struct ProgramOptions;

// Whether the web page that --http puts on address serves HTTPS, for both programs: with
// --http-cert and --http-key when given, else with the package's certificate (web.crt and web.key
// in $TQM540_WEB_CERT_DIR, by default /etc/tqm540) when both files can be read. Without a
// certificate the page is plain HTTP, which listens on loopback only unless --http-insecure: a
// page beyond loopback would send its logins in clear.
//
// Sets tls for HTTPS, leaves it empty for plain HTTP. A certificate that cannot be read, or plain
// HTTP beyond loopback without --http-insecure, is said on standard error and the result is false:
// the program then ends with 2.
bool readWebPageTls(const ProgramOptions &options, const QHostAddress &address,
                    std::optional<QSslConfiguration> &tls);

// The folder of the package's certificate.
QString packageCertificateFolder();
