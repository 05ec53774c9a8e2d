#pragma once

#include <QObject>
#include <QString>

#include <cstddef>

// The program's one log: plain lines, in order of writing. Appending is cheap however long
// the log has grown, and memory is bounded: beyond maxLines() the oldest lines are dropped.
class LogStore final : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype DefaultMaxLines = 1'000'000;

    explicit LogStore(qsizetype maxLines = DefaultMaxLines, QObject *parent = nullptr);
    ~LogStore() override;
    LogStore(const LogStore &) = delete;
    LogStore &operator=(const LogStore &) = delete;

    // Appends text as one line, adding nothing to it.
    void append(const QString &text);

    qsizetype lineCount() const;    // lines kept
    qsizetype droppedCount() const; // lines dropped from the front so far
    qsizetype maxLines() const;
    QString line(qsizetype index) const; // 0 = oldest kept line
    QString text() const;                // kept lines joined by '\n'

signals:
    void linesAppended();

private:
    struct Private;
    Private *d;
};
