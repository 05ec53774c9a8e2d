#pragma once

#include <QWidget>

class LogStore;
class TLogView;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The log window: a read-only view, Memo1, over the program's log, with a filter (all lines, or
// the changes and errors; all switches, or one), a search, a pause and Save As around it. It is
// created hidden, lives as long as the program, and closing it only hides it; the log goes on
// being written while it is hidden, and showing it again shows the same lines and the later ones.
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

protected:
    void showEvent(QShowEvent *event) override;

private:
    void applyFilter();
    void find(bool forward);
    void showNewRows(qsizetype rows);
    void saveAs();
    void saveTo(const QString &fileName);

    LogStore &m_store;
    TLogView *m_memo1;
    QComboBox *m_filterBox;
    QComboBox *m_switchBox;
    QLineEdit *m_searchBox;
    QLabel *m_searchStatus;
    QPushButton *m_pauseButton;
    QPushButton *m_newLinesButton;
};
