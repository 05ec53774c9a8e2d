#include "web/webpageoption.h"

#include "unit/commandline.h"
#include "web/httpadapter.h"

#include <QDir>
#include <QFileInfo>
#include <QSslConfiguration>

#include <cstdio>

namespace {

void sayOnStdErr(const QString &text)
{
    const QByteArray line = (text + QLatin1Char('\n')).toUtf8();
    std::fputs(line.constData(), stderr);
}

} // namespace

QString packageCertificateFolder()
{
    // A variable set to nothing counts as unset.
    const QString folder = qEnvironmentVariable("TQM540_WEB_CERT_DIR");
    return folder.isEmpty() ? QStringLiteral("/etc/tqm540") : folder;
}

bool readWebPageTls(const ProgramOptions &options, const QHostAddress &address,
                    std::optional<QSslConfiguration> &tls)
{
    tls.reset();
    QString certificate = options.httpCertificate;
    QString key = options.httpKey;
    const bool given = !certificate.isEmpty();
    if (!given) {
        const QDir folder(packageCertificateFolder());
        certificate = folder.filePath(QStringLiteral("web.crt"));
        key = folder.filePath(QStringLiteral("web.key"));
    }
    const bool packaged = !given && QFileInfo::exists(certificate) && QFileInfo::exists(key);
    QString unreadable;
    if (given || packaged) {
        QSslConfiguration read;
        QString error;
        if (HttpAdapter::readCertificate(certificate, key, read, error)) {
            tls = read;
            return true;
        }
        // The package's key is for the group tqm540: a user outside it still has a page on loopback.
        if (given) {
            sayOnStdErr(QStringLiteral("--http-cert/--http-key: ") + error);
            return false;
        }
        unreadable = error;
    }
    if (address.isLoopback() || options.httpInsecure) {
        if (!unreadable.isEmpty())
            sayOnStdErr(QStringLiteral("The web page's certificate cannot be read (%1): plain HTTP on %2")
                            .arg(unreadable, address.toString()));
        return true;
    }
    QString why = QStringLiteral("--http %1: plain HTTP beyond loopback would send the page and its logins "
                                 "in clear. Give a certificate (--http-cert FILE --http-key FILE, or the "
                                 "package's %2 and %3), or --http-insecure to serve plain HTTP all the same.")
                      .arg(options.http.value_or(QString()), certificate, key);
    if (!unreadable.isEmpty())
        why += QStringLiteral(" (The package's certificate cannot be read: %1.)").arg(unreadable);
    sayOnStdErr(why);
    return false;
}
