#pragma once

#include <QWidget>

class LogStore;
class TLogView;

// The log window: one read-only view, Memo1, over the program's log. It is created hidden,
// lives as long as the program, and closing it only hides it; the log goes on being written
// while it is hidden, and showing it again shows the same lines and the later ones.
class TLogForm final : public QWidget {
    Q_OBJECT

public:
    // The store must outlive the window.
    explicit TLogForm(LogStore &store, QWidget *parent = nullptr);
    ~TLogForm() override;
    TLogForm(const TLogForm &) = delete;
    TLogForm &operator=(const TLogForm &) = delete;

    // Writing Log appends the text as one line, as it is: no time stamp, prefix or separator.
    void setLog(const QString &text);
    // The kept lines joined by '\n' (the note on dropped lines is not part of the log).
    QString Log() const;

    TLogView *Memo1() const { return m_memo1; }

private:
    LogStore &m_store;
    TLogView *m_memo1;
};
