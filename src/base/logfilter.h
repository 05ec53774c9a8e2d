#pragma once

#include "base/loglevel.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Which lines of the log the log window shows, and the text it searches for. Both work on the
// lines as the store keeps them (UTF-8), so that a scan over a full log decodes nothing.
struct LogFilter {
    bool changesOnly = false; // hides the card calls that answered 0 (and the coil writes' echo)
    int relayIndex = -1;      // 0-4: only the lines naming that switch; -1: all

    bool showsAll() const { return !changesOnly && relayIndex < 0; }
    // A line names switch 3 when it holds "Switch 3" (in either case) not followed by a digit:
    // "Switch 3: input 2 selected", "Switch health: switch 3 has used ...". A card call names no
    // switch.
    bool passes(LogLevel level, QByteArrayView utf8) const;
    bool operator==(const LogFilter &) const = default;
};

// A search text, matched with Latin letters A-Z in either case and every other character as is:
// "dioread" finds "Code 0 on DIORead1".
class LogSearch {
public:
    explicit LogSearch(const QString &text);
    bool isEmpty() const { return m_needle.isEmpty(); }
    qsizetype byteLength() const { return m_needle.size(); }
    // Byte offset of the first match in utf8 at or after from, or -1.
    qsizetype indexIn(QByteArrayView utf8, qsizetype from = 0) const;

private:
    QByteArray m_needle; // ASCII letters lower case
};
