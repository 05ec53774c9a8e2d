#include "base/lineoutput.h"

#include <QMetaObject>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

// What the caller and the writer share. The writer's thread holds it too, so that a writer left
// blocked at the end outlives the object without touching freed memory.
struct LineOutput::Shared {
    int fd = -1;
    qsizetype capacity = 0;
    std::mutex mutex;
    std::condition_variable wake;    // the writer: lines to write, or the end
    std::condition_variable drained; // the destructor: nothing left to write
    std::deque<QByteArray> queue;
    qsizetype queuedBytes = 0;
    quint64 droppedLines = 0;
    bool stopping = false;
    bool writing = false;
    bool closed = false;
    LineOutput *owner = nullptr; // null once the object has gone; read under the mutex
};

namespace {

// Writes all of bytes, waiting for a descriptor that someone made non-blocking. False with errno
// when the output failed.
bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written >= 0) {
            data += written;
            left -= written;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd ready{fd, POLLOUT, 0};
            (void)::poll(&ready, 1, -1);
            continue;
        }
        return false;
    }
    return true;
}

} // namespace

LineOutput::LineOutput(int fd, qsizetype capacity, QObject *parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>())
{
    m_shared->fd = fd;
    m_shared->capacity = capacity;
    m_shared->owner = this;
    // The thread holds only what it shares: it may first run after this object has gone.
    std::thread([shared = m_shared] { run(shared); }).detach();
}

LineOutput::~LineOutput()
{
    std::unique_lock lock(m_shared->mutex);
    m_shared->stopping = true;
    m_shared->owner = nullptr;
    m_shared->wake.notify_one();
    m_shared->drained.wait_for(lock, std::chrono::seconds(1),
                               [this] { return m_shared->queue.empty() && !m_shared->writing; });
}

bool LineOutput::write(const QByteArray &lines)
{
    const std::lock_guard lock(m_shared->mutex);
    if (m_shared->closed)
        return false;
    if (m_shared->queuedBytes + lines.size() > m_shared->capacity) {
        m_shared->droppedLines += quint64(qMax<qsizetype>(1, lines.count('\n')));
        return false;
    }
    m_shared->queue.push_back(lines);
    m_shared->queuedBytes += lines.size();
    m_shared->wake.notify_one();
    return true;
}

bool LineOutput::isClosed() const
{
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->closed;
}

// The writer's thread. It reaches the object only through shared->owner, under the mutex, while
// the object is still there, and then only to emit a signal, which Qt queues for its thread.
void LineOutput::run(std::shared_ptr<Shared> shared)
{
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->wake.wait(lock, [&shared] { return !shared->queue.empty() || shared->stopping; });
        if (shared->queue.empty()) {
            shared->drained.notify_all();
            return;
        }
        // Everything queued goes out in one write: a reader that keeps up sees few system calls.
        QByteArray batch;
        batch.reserve(shared->queuedBytes);
        for (const QByteArray &lines : shared->queue)
            batch += lines;
        shared->queue.clear();
        shared->queuedBytes = 0;
        shared->writing = true;
        lock.unlock();
        const bool written = writeAll(shared->fd, batch);
        const int error = errno;
        lock.lock();
        shared->writing = false;
        if (!written && error == EPIPE) {
            shared->closed = true;
            shared->queue.clear();
            shared->queuedBytes = 0;
            if (shared->owner)
                emit shared->owner->closed();
            shared->drained.notify_all();
            return;
        }
        if (shared->queue.empty()) {
            if (shared->droppedLines > 0 && shared->owner) {
                const quint64 count = shared->droppedLines;
                shared->droppedLines = 0;
                emit shared->owner->dropped(count);
            }
            shared->drained.notify_all();
        }
    }
}
