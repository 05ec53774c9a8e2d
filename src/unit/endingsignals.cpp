/*
 * Carries a signal from its handler to the event loop: onSignal() writes the signal's number as
 * one byte into a socket pair, the notifier on the other end wakes the loop, and received() emits
 * ending(). The pair is file-wide because a signal handler is given no object. received() and
 * outputClosed() share m_ending, so whichever comes first is the one told.
 */
#include "unit/endingsignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int Ending[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

int signalPipe[2] = {-1, -1};

void onSignal(int signal)
{
    // Nothing else is safe in a signal handler: the event loop reads the number and acts.
    const auto byte = char(signal);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

EndingSignals::EndingSignals(QObject *parent)
    : QObject(parent)
{
    // Non-blocking at both ends: a full buffer must not hang the handler, and received() reads
    // until nothing is left.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
        qFatal("socketpair for the signals failed");
    m_notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &EndingSignals::received);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int s : Ending)
        sigaction(s, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

EndingSignals::~EndingSignals()
{
    // Past the event loop a signal ends the program at once again, as it would without us.
    for (const int s : Ending)
        std::signal(s, SIG_DFL);
    // No handler can write any more, so the descriptors may close; the notifier goes before the
    // one it watches.
    m_notifier.reset();
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

int EndingSignals::exitCode(int signal)
{
    return signal == SIGTERM || signal == SIGINT ? 0 : 128 + signal;
}

QString EndingSignals::name(int signal)
{
    switch (signal) {
    case SIGTERM: return QStringLiteral("SIGTERM");
    case SIGINT: return QStringLiteral("SIGINT");
    case SIGHUP: return QStringLiteral("SIGHUP");
    case SIGQUIT: return QStringLiteral("SIGQUIT");
    case SIGPIPE: return QStringLiteral("SIGPIPE");
    default: return QStringLiteral("signal %1").arg(signal);
    }
}

void EndingSignals::outputClosed()
{
    if (!std::exchange(m_ending, true))
        emit ending(SIGPIPE);
}

void EndingSignals::received()
{
    char byte = 0;
    // Drains everything waiting: SIGINT followed by SIGTERM empties both bytes but emits ending(2)
    // alone.
    while (::read(signalPipe[0], &byte, 1) == 1) {
        if (!std::exchange(m_ending, true))
            emit ending(int(byte));
    }
}
