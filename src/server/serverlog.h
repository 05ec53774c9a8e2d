#pragma once

#include "base/loglevel.h"

#include <QByteArray>
#include <QString>

class LineOutput;

// tqm540-server's log on standard output, one line per log line, handed at once to a LineOutput,
// whose thread writes it: a reader who stops reading never holds the unit (and never a coil).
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
    ServerLog(LineOutput &output, bool journal, bool cardCalls);

    // Whether JOURNAL_STREAM ("device:inode") names the file that fd is open on.
    static bool isJournal(int fd);

    // False when the line was not written: standard output was closed under the program (EPIPE;
    // the output's closed() says so once), or its reader is so far behind that the line was
    // dropped (the output counts it).
    bool write(const QString &line, LogLevel level);

private:
    QByteArray prefix(LogLevel level);

    LineOutput &m_output;
    bool m_journal;
    bool m_cardCalls;
    long long m_stampSecond = -1; // the second m_stamp shows
    QByteArray m_stamp;
};
