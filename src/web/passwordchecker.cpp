#include "web/passwordchecker.h"

#include <QMetaObject>

#include <cstring>

PasswordChecker::PasswordChecker(QObject *parent)
    : QObject(parent)
    , m_thread([this] { run(); })
{
}

PasswordChecker::~PasswordChecker()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    m_thread.join();
}

bool PasswordChecker::check(const QByteArray &hash, const QByteArray &password, Done done)
{
    {
        const std::lock_guard lock(m_mutex);
        if (int(m_jobs.size()) + m_running >= MaxPending)
            return false;
        // Copies of their own: the caller's bytes are not shared with this thread.
        m_jobs.push_back({QByteArray(hash.constData(), hash.size()),
                          QByteArray(password.constData(), password.size()), std::move(done)});
    }
    m_wake.notify_one();
    return true;
}

void PasswordChecker::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        if (m_stopping)
            return;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        ++m_running;
        lock.unlock();
        const WebPassword::Check result = WebPassword::verify(job.hash, job.password);
        explicit_bzero(job.password.data(), size_t(job.password.size()));
        // Queued to this object's thread; dropped with the object if it goes first.
        QMetaObject::invokeMethod(
            this, [done = std::move(job.done), result] { done(result); }, Qt::QueuedConnection);
        lock.lock();
        --m_running;
    }
}
