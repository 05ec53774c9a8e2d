#pragma once

#include "base/loglevel.h"

#include <QByteArray>
#include <QString>

#include <cstdio>

// tqm540-server's log on standard output, one line per log line, written out at once.
//
// When standard output is the journal (systemd's JOURNAL_STREAM names its device and inode),
// each line starts with the priority the journal reads from it and strips, and the journal adds
// the time:
//   <6>Switch 2: input 3 selected, was input 1
//   <3>Card: Not Ready, Device removed
// Errors are <3>, warnings <4>, events <6>; card calls, written only when asked, <7> (<4> when
// the call failed). Anywhere else (a terminal, a file, a pipe) each line starts with the local
// date and time instead:
//   2026-12-17 09:14:02 Switch 2: input 3 selected, was input 1
class ServerLog {
public:
    // cardCalls: write the card calls too (--log-card-calls); otherwise only the events.
    ServerLog(std::FILE *stream, bool journal, bool cardCalls);

    // Whether JOURNAL_STREAM ("device:inode") names the file that fd is open on.
    static bool isJournal(int fd);

    // False when standard output has been closed under the program (EPIPE): time to end.
    bool write(const QString &line, LogLevel level);

private:
    QByteArray prefix(LogLevel level);

    std::FILE *m_stream;
    bool m_journal;
    bool m_cardCalls;
    long long m_stampSecond = -1; // the second m_stamp shows
    QByteArray m_stamp;
};
