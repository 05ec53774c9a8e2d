#pragma once

#include <QAbstractScrollArea>
#include <QBrush>
#include <QCache>
#include <QColor>
#include <QHash>
#include <QPixmap>
#include <QStaticText>
#include <QTimer>

class LogStore;

// A read-only view of a LogStore that paints only the rows in sight, so its cost does not
// grow with the log. Rows are lines of one fixed-pitch font and one height: row 0 is a note
// on the lines dropped from the front (only once any were), then the kept lines, oldest first.
// The view follows the newest line until the user scrolls up, and again once back at the end.
// Appends are taken in batches: the store only marks the view stale, and the view catches up
// at most every RepaintDelayMs (and not at all while hidden). Following, a catch-up moves the
// rows already painted up by the new lines and paints only the rows that come in. A row's text is
// laid out once and drawn from that layout while the row is in sight and whenever the same text
// comes again (the readback logs the same calls on every tick); a plain row (not selected) is
// drawn once into a picture and copied from it while its text keeps coming.
class TLogView final : public QAbstractScrollArea {
    Q_OBJECT

public:
    static constexpr int RepaintDelayMs = 20;

    explicit TLogView(LogStore &store, QWidget *parent = nullptr);
    ~TLogView() override;
    TLogView(const TLogView &) = delete;
    TLogView &operator=(const TLogView &) = delete;

    // The rows as painted, up to the last catch-up with the store.
    qsizetype rowCount() const;
    QString rowText(qsizetype row) const;
    int lineHeight() const { return m_lineHeight; }

    bool isFollowing() const { return m_follow; }
    bool hasSelection() const;
    QString selectedText() const; // selected lines joined by '\n'

    void copy(); // selected lines to the clipboard
    void selectAll();

    // On: every catch-up repaints the whole view and its scroll bars, and every paint lays out
    // each row's text again, as before catch-ups scrolled what was painted; kept to measure the
    // difference. Off by default.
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
    const QStaticText &laidOut(const QString &text);
    // What a plain row's picture depends on besides its text, found once a paint.
    struct PictureStyle {
        QBrush background;
        QColor text;
        qreal pixelRatio = 1;
        QString key; // the start of the pictures' keys
    };
    PictureStyle pictureStyle(qreal pixelRatio) const;
    // A plain row's picture: its text on the view's background, at the painter's pixel ratio;
    // null for a text too wide to keep (or a background that is no plain colour).
    const QPixmap *rowPicture(const QString &text, const PictureStyle &style);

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
    // Row texts as laid out, by text. Emptied when it grows past LayoutCacheSize texts (a log
    // scrolled through quickly) and when the font changes.
    QHash<QString, QStaticText> m_layouts;
    static constexpr qsizetype LayoutCacheSize = 1024;
    // Pictures of plain rows, by text, the newest kept up to RowPicturesBytes: following, most
    // new rows repeat a text of the tick before (the same calls, the same second), and a copy of
    // its picture costs a fraction of drawing its glyphs. Emptied with the layouts and when the
    // palette changes.
    QCache<QString, QPixmap> m_rowPictures;
    static constexpr qsizetype RowPicturesBytes = 8 * 1024 * 1024;
    static constexpr int RowPictureMaxWidth = 2048;

    static inline bool s_fullRepaint = false;
};
