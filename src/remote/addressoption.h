#pragma once

#include <QHostAddress>
#include <QString>

// Reads an [ADDR:]PORT that a command-line option gave (--listen, --http) into address and port,
// as RemoteServer::parseListenAddress takes it, an address alone with the option's defaultPort. A
// text that is no address is said on standard error as "--option: why", and the result is false:
// the program then ends with 2.
bool readAddressOption(const QString &option, const QString &text, quint16 defaultPort, QHostAddress &address,
                       quint16 &port);
