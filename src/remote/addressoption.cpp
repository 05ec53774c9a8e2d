#include "remote/addressoption.h"

#include "remote/remoteserver.h"

#include <cstdio>

bool readAddressOption(const QString &option, const QString &text, quint16 defaultPort, QHostAddress &address,
                       quint16 &port)
{
    QString error;
    if (RemoteServer::parseListenAddress(text, defaultPort, address, port, error))
        return true;
    const QByteArray line =
        (QStringLiteral("--") + option + QStringLiteral(": ") + error + QLatin1Char('\n')).toUtf8();
    std::fputs(line.constData(), stderr);
    return false;
}
