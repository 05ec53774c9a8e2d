#pragma once

#include <QAbstractScrollArea>
#include <QTimer>

class LogStore;

// A read-only view of a LogStore that paints only the rows in sight, each from the store when it
// is painted, so its cost does not grow with the log and it keeps nothing per line. Rows are lines
// of one fixed-pitch font and one height: row 0 is a note on the lines dropped from the front (only
// once any were), then the kept lines, oldest first. The view follows the newest line until the
// user scrolls up, and again once back at the end. Appends are taken in batches: the store only
// marks the view stale, and the view catches up at most every RepaintDelayMs (and not at all while
// hidden). Following, a catch-up moves the rows already painted up by the new lines and paints
// only the rows that come in, and the row above them for glyphs reaching across.
class TLogView final : public QAbstractScrollArea {
    Q_OBJECT

public:
    static constexpr int RepaintDelayMs = 20;

    explicit TLogView(LogStore &store, QWidget *parent = nullptr);
    ~TLogView() override;
    TLogView(const TLogView &) = delete;
    TLogView &operator=(const TLogView &) = delete;

    // The rows as shown, up to the last catch-up with the store.
    qsizetype rowCount() const;
    QString rowText(qsizetype row) const;
    int lineHeight() const { return m_lineHeight; }

    bool isFollowing() const { return m_follow; }
    bool hasSelection() const;
    QString selectedText() const; // selected lines joined by '\n'

    void copy(); // selected lines to the clipboard
    void selectAll();

    // On: every catch-up repaints the whole view and its scroll bars instead of scrolling what was
    // painted; kept to measure the difference. Off by default.
    static void setFullRepaint(bool on);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void storeChanged();
    void catchUp();
    void updateMetrics();
    void updateScrollBars();
    void setTopRow(qsizetype row);
    qsizetype noteRows() const { return m_dropped > 0 ? 1 : 0; }
    qint64 lineAtY(int y) const;
    bool selectionRange(qint64 *first, qint64 *last) const;

    LogStore &m_store;
    QTimer m_catchUpTimer;
    // The store as last caught up with; rows and painting use these, never the live counts.
    qsizetype m_count = 0;
    qsizetype m_dropped = 0;
    qsizetype m_longest = 0;
    int m_lineHeight = 1;
    int m_ascent = 0;
    int m_charWidth = 1;
    bool m_follow = true;
    bool m_adjusting = false;  // scroll bar moved by the view itself, not by the user
    bool m_catchingUp = false; // catchUp() repaints what it changed itself
    bool m_selecting = false;
    // Selection ends as line numbers of the whole run (droppedCount() + index), so a selection
    // stays on its lines while older ones are dropped; -1 when nothing is selected.
    qint64 m_anchor = -1;
    qint64 m_cursor = -1;

    static inline bool s_fullRepaint = false;
};
