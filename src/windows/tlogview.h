#pragma once

#include "base/logfilter.h"

#include <QAbstractScrollArea>
#include <QTimer>

#include <deque>

class LogStore;

// A read-only view of a LogStore that paints only the rows in sight, each from the store when it
// is painted, so its cost does not grow with the log and it keeps nothing per line. Rows are lines
// of one fixed-pitch font and one height: row 0 is a note on the lines dropped from the front (only
// once any were), then the kept lines, oldest first. The view follows the newest line until the
// user scrolls up, and again once back at the end. Appends are taken in batches: the store only
// marks the view stale, and the view catches up at most every RepaintDelayMs (and not at all while
// hidden). Following, a catch-up moves the rows already painted up by the new lines and paints
// only the rows that come in, and the row above them for glyphs reaching across.
//
// A filter shows some lines only: the view then keeps the whole-run numbers of the lines it
// passes (8 bytes a shown line), found again over the whole log when the filter changes, extended
// at each catch-up, and dropped with their lines. A search marks the next or previous shown line
// that holds a text, and selects it.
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

    const LogFilter &filter() const { return m_filter; }
    // Keeps the line at the top in sight (or the nearest shown one) unless following.
    void setFilter(const LogFilter &filter);

    // From the selection's last clicked or found line on (from the rows in sight when none is
    // selected), forward or back:
    // marks, selects and shows the first shown line holding text, and stops following. False,
    // and nothing moves, when there is none before the end of the log in that direction.
    bool find(const QString &text, bool forward);

    // Following: the newest row stays in sight. Turned on, the view jumps to it.
    void setFollowing(bool follow);
    // Rows come in since the view stopped following, shown or not: 0 while following.
    qsizetype newRows() const { return m_follow ? 0 : m_first + m_count - m_endWhenLeft; }

    // The shown lines as UTF-8, each ended by '\n' (the note on dropped lines is no line).
    QByteArray shownText();

    // On: every catch-up repaints the whole view and its scroll bars instead of scrolling what was
    // painted; kept to measure the difference. Off by default.
    static void setFullRepaint(bool on);

signals:
    void followingChanged(bool following);
    void newRowsChanged(qsizetype rows);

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
    void setFollow(bool follow);
    void takeLines(qint64 end); // the filter over the store's lines from m_scanned up to end
    qsizetype noteRows() const { return m_dropped > 0 ? 1 : 0; }
    // Whole-run number of the line a row shows (row >= noteRows()), and the first row showing
    // line or a later one.
    qint64 lineOfRow(qsizetype row) const;
    qsizetype rowOfLine(qint64 line) const;
    qint64 lineAtY(int y) const;
    bool selectionRange(qint64 *first, qint64 *last) const;

    LogStore &m_store;
    QTimer m_catchUpTimer;
    // The store as last caught up with; rows and painting use these, never the live counts.
    qsizetype m_storeCount = 0;
    qsizetype m_dropped = 0;
    // The rows of lines: m_count of them, the first being the m_first-th shown line of the whole
    // run. Unfiltered, the store's lines; filtered, m_matches.
    qsizetype m_count = 0;
    qint64 m_first = 0;
    LogFilter m_filter;
    std::deque<qint64> m_matches; // whole-run numbers of the kept lines the filter passes
    qint64 m_matchesGone = 0;     // passed lines dropped from the store so far
    qint64 m_scanned = 0;         // whole-run number of the first line the filter has not seen
    qint64 m_endWhenLeft = 0;     // m_first + m_count when following stopped
    // The search's mark: a whole-run line number (-1: none) and the match in UTF-16 units.
    qint64 m_markLine = -1;
    qsizetype m_markStart = 0;
    qsizetype m_markLength = 0;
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
