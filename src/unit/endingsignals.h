#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

// The signals that end a program started from a terminal, an ssh session or a service manager:
// SIGTERM, SIGINT, SIGHUP (the terminal or the session closed) and SIGQUIT. Each one only
// becomes ending() on the event loop, so the card call or the coil pulse under way finishes
// first; the program then returns from its event loop and its destructors run as on any end.
// SIGPIPE is ignored: a write to a standard output whose reader has gone fails with EPIPE
// instead of killing the program in the middle of a pulse (`tqm540-server | grep -m1 Listening`);
// the program ends through outputClosed() then.
//
// One object per process, made before the event loop runs.
class EndingSignals final : public QObject {
    Q_OBJECT

public:
    explicit EndingSignals(QObject *parent = nullptr);
    ~EndingSignals() override;
    EndingSignals(const EndingSignals &) = delete;
    EndingSignals &operator=(const EndingSignals &) = delete;

    // The exit code of a program ended by signal: 0 for SIGTERM and SIGINT, the stops a user or a
    // service manager asks for; 128 + the signal's number for the others, as a shell shows a
    // death by that signal (129 SIGHUP, 131 SIGQUIT, 141 SIGPIPE for a closed standard output).
    static int exitCode(int signal);
    // "SIGHUP"
    static QString name(int signal);

    // Standard output could not be written because its reader has gone: ends as SIGPIPE would,
    // once. For the program's own writes that see EPIPE.
    void outputClosed();

signals:
    // Emitted once, for the first ending signal; later ones are ignored.
    void ending(int signal);

private:
    void received();

    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_ending = false;
};
