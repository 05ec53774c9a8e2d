#pragma once

#include "base/loglevel.h"

#include <QByteArrayView>
#include <QObject>
#include <QString>

// The program's one log: plain lines, in order of writing. Appending is cheap however long
// the log has grown, and memory is bounded: beyond maxLines() the oldest lines are dropped.
// Lines are numbered from the oldest kept one; the line numbered i was written as line
// droppedCount() + i of the whole run, which lets a view keep its place while the front drops.
class LogStore final : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype DefaultMaxLines = 1'000'000;

    explicit LogStore(qsizetype maxLines = DefaultMaxLines, QObject *parent = nullptr);
    ~LogStore() override;
    LogStore(const LogStore &) = delete;
    LogStore &operator=(const LogStore &) = delete;

    // Appends text as one line, adding nothing to it; the level goes with it, beside the text.
    void append(const QString &text, LogLevel level = LogLevel::Info);

    qsizetype lineCount() const;    // lines kept
    qsizetype droppedCount() const; // lines dropped from the front so far
    qsizetype maxLines() const;
    QString line(qsizetype index) const;   // 0 = oldest kept line
    LogLevel level(qsizetype index) const; // Info outside the kept lines
    QString text() const;                  // kept lines joined by '\n'
    // The line as kept, in UTF-8, without a copy: for a scan over many lines. Valid until the
    // next append; empty outside the kept lines.
    QByteArrayView utf8Line(qsizetype index) const;

    // Length in UTF-16 units of the longest line appended so far, dropped lines included:
    // a view sizes its horizontal extent from it without reading the lines.
    qsizetype longestLineLength() const;

signals:
    // Emitted once per append, so connected slots must be cheap (a view should only note
    // that it is stale and repaint later).
    void linesAppended();

private:
    struct Private;
    Private *d;
};
