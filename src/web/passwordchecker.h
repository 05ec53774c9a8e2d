#pragma once

#include "web/webpassword.h"

#include <QByteArray>
#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Checks logins' passwords against the stored hash on a thread of its own, one at a time: a
// yescrypt hash takes about 16 ms of a core, which the unit's thread (the coil pulses, every
// client's answers) must not wait for. The result comes back on the thread that owns the checker,
// through its event loop.
class PasswordChecker final : public QObject {
public:
    // Checks waiting or under way; past that a login is turned away at once (a flood of guesses
    // must not queue without end).
    static constexpr int MaxPending = 8;

    using Done = std::function<void(WebPassword::Check)>;

    explicit PasswordChecker(QObject *parent = nullptr);
    // Waits for the check under way (a hash, some milliseconds); those still waiting are dropped
    // and never answered.
    ~PasswordChecker() override;

    // Whether password is the one whose hash is given; done hears it later, never from within
    // this call. False, with done never called, when MaxPending checks are pending already.
    bool check(const QByteArray &hash, const QByteArray &password, Done done);

private:
    struct Job {
        QByteArray hash;
        QByteArray password;
        Done done;
    };
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    int m_running = 0;
    bool m_stopping = false;
    std::thread m_thread; // last: it starts once the rest is there
};
