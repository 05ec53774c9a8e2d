#pragma once

#include <QByteArray>
#include <QObject>

#include <memory>

// Lines written to a file descriptor (standard output, standard error) by a thread of their own,
// so that a reader who stops reading (`tqm540-server | less` left unscrolled, a stalled ssh
// terminal, Ctrl-S, a lagging journal) never holds the caller: write() only queues, and never
// waits. What is queued is bounded (capacity bytes); a line that does not fit is dropped and
// counted, and once the output has taken everything queued, dropped() tells the count, once.
//
// The writer uses the descriptor with write(2) only, never the C library's stream, whose lock a
// blocked write would hold against the program's exit.
class LineOutput final : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype DefaultCapacity = 256 * 1024;

    explicit LineOutput(int fd, qsizetype capacity = DefaultCapacity, QObject *parent = nullptr);
    // Gives the writer up to a second to write what is queued, then leaves it: a reader that never
    // reads again must not keep the program from ending.
    ~LineOutput() override;
    LineOutput(const LineOutput &) = delete;
    LineOutput &operator=(const LineOutput &) = delete;

    // Queues bytes that end with a line break. False when they were dropped: the queue was full,
    // or the reader has gone.
    bool write(const QByteArray &lines);
    // The reader has gone (EPIPE): nothing more is written.
    bool isClosed() const;

signals:
    // Emitted from the writer's thread (connect with a queued connection, the default across
    // threads): the reader has gone. Once.
    void closed();
    // The output took everything queued after count lines had been dropped.
    void dropped(quint64 count);

private:
    struct Shared;
    static void run(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> m_shared;
};
