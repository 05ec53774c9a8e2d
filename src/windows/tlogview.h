#pragma once

#include <QAbstractScrollArea>
#include <QCache>
#include <QColor>
#include <QGlyphRun>
#include <QHash>
#include <QImage>
#include <QList>
#include <QRawFont>
#include <QStaticText>
#include <QTimer>

#include <array>

class LogStore;

// A read-only view of a LogStore that paints only the rows in sight, so its cost does not
// grow with the log. Rows are lines of one fixed-pitch font and one height: row 0 is a note
// on the lines dropped from the front (only once any were), then the kept lines, oldest first.
// The view follows the newest line until the user scrolls up, and again once back at the end.
// Appends are taken in batches: the store only marks the view stale, and the view catches up
// at most every RepaintDelayMs (and not at all while hidden). Following, a catch-up paints only
// the rows whose text changed, and at once: the readback logs the same calls on every tick, so
// most rows show the text they showed before (the viewport is scrolled first when that leaves
// fewer to paint), and most others another time of day before the same text (only the time is
// painted). A plain row (not selected) is copied from pictures of its text, whole or cut after
// its time of day, drawn once while that text keeps coming; other rows are drawn from cached
// layouts.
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
    bool viewportEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void storeChanged();
    void catchUp();
    void repaintChangedRows(qint64 shift);
    void updateMetrics();
    void updateScrollBars();
    void setTopRow(qsizetype row);
    qsizetype noteRows() const { return m_dropped > 0 ? 1 : 0; }
    qint64 lineAtY(int y) const;
    bool selectionRange(qint64 *first, qint64 *last) const;
    const QStaticText &laidOut(const QString &text);
    bool inkStaysInRow(const QString &text);
    // Measured once, then looked up in `measured`.
    bool measuredInkStaysInRow(QHash<QString, bool> &measured, const QString &text);
    bool inkInRow(const QRectF &ink) const; // a measured box, from the baseline
    // Where a plain row's pictures are cut (after its head, up to and with its first space), or
    // 0 when it is one picture.
    qsizetype headLength(const QString &text) const;
    // A head's advance as its picture and a cut row lay it out, and whether its ink ends inside
    // the picture (short of the last whole pixel its advance reaches).
    bool headFits(QStringView head, qreal *advance) const;
    // What a plain row's picture depends on besides its text. The pictures kept are all of
    // one style: a change of colours or pixel ratio empties them.
    struct PictureStyle {
        QColor background;
        QColor text;
        qreal pixelRatio = 1;
        bool operator==(const PictureStyle &) const = default;
    };
    void usePictureStyle(const PictureStyle &style);
    // A plain row is drawn from pictures of its text on the view's background, in the style last
    // used: a picture of the whole text, or of its head (up to and with its first space) and its
    // tail side by side, so a line that only differs from earlier ones in its time of day
    // ("HH:MM:SS : Code 0 on DIO_...") takes most of its picture from them.
    enum class Part : char { Whole, Head, Tail };
    struct Picture {
        QImage image;
        int width = 0;     // in the view's pixels; a head's ends on the pixel its tail starts
        qreal advance = 0; // of the text
        bool fits = true;  // the ink stays on its own side of the cut between head and tail
    };
    // A tail starts `offset` (under a pixel) into its picture, where the head's advance ends.
    // Null for a text too wide to keep.
    const Picture *rowPicture(Part part, const QString &text, qreal offset = 0);
    // Draws a plain row at (left, y) and returns where its pictures end and whether they were
    // its head and tail; false when a picture could not be made. A tail starting right of
    // areaRight is left out; with tailKnown (the row shows that tail already, as its picture),
    // it is not even looked up.
    bool drawRowPictures(QPainter &painter, const QString &text, int left, int y, int areaRight,
                         bool tailKnown, int *right, bool *cutDrawn);
    // A head's glyphs placed as its picture lays them out, the pen starting at 0; empty where
    // the font lacks one.
    QGlyphRun headGlyphRun(const QString &head) const;
    // A head drawn from pictures of its characters; false where they do not make the head.
    bool composeHead(const QString &text, Picture *picture);
    // A character's picture in a head, starting `phase` (under a device pixel) into its first
    // pixel; null where its glyph reaches out of it.
    const QImage *headCell(QChar c, qreal phase);
    void updateBackgroundOwnership();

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
    // Whether a text's glyphs stay inside its row, by text, kept as the layouts: for rows not cut
    // after a time of day, and for the tails of those that are (their heads: m_headGlyphs).
    QHash<QString, bool> m_inkInRow;
    QHash<QString, bool> m_tailInkInRow;
    // Pictures of plain rows, by text, the newest kept up to RowPicturesBytes: following, most
    // new rows repeat a text of the tick before (the same calls, the same second), and a copy of
    // its picture costs a fraction of drawing its glyphs. Emptied with the layouts and when the
    // style changes.
    struct PictureKey {
        QString text;
        quint16 partAndOffset = 0; // the Part, and a tail's offset in 64ths of a pixel
        bool operator==(const PictureKey &) const = default;
        friend size_t qHash(const PictureKey &key, size_t seed = 0)
        {
            return qHashMulti(seed, key.text, key.partAndOffset);
        }
    };
    QCache<PictureKey, Picture> m_rowPictures;
    // What each row position of the viewport shows, top to bottom, as painted or asked to be
    // painted; Unknown where that is not known (resized, painted in part).
    enum class RowKind : char { Unknown, Empty, Plain, Selected, Note };
    struct ShownRow {
        QString text;
        qint64 line = -1; // of the whole run; -1 for the note and an empty row
        RowKind kind = RowKind::Unknown;
        bool cut = false; // drawn as pictures of its head and its tail
        // Both known and the same.
        bool matches(const ShownRow &other) const
        {
            return kind != RowKind::Unknown && kind == other.kind && text == other.text;
        }
    };
    // `known`, when given, may be the same line as shown before.
    ShownRow shownRow(qsizetype row, qint64 selFirst, qint64 selLast, const ShownRow *known = nullptr) const;
    void forgetShownRows();
    // How much of a row, from its left edge, must be painted again when it showed `before` and
    // is to show `now`: 0 for the whole row, else the width of the head that alone changed.
    int changedHeadWidth(const ShownRow &before, const ShownRow &now) const;
    qsizetype rowsInSight() const { return viewport()->height() / m_lineHeight + 1; }
    QList<ShownRow> m_shownRows;
    QList<ShownRow> m_nextRows; // where a catch-up works out what the rows show next
    int m_shownColumn = 0;      // the horizontal scroll they were painted at
    // The heads of changed rows the last catch-up asked to paint, by row position, where the
    // rest of the row shows the new text already (the tail after a new time of day); an empty
    // rectangle for other rows, an empty list when there are none. Kept until its paint.
    QList<QRect> m_keptHeads;
    bool m_cutsFit = false; // a fixed-pitch font that lays text out as its characters advance
    // The font's printable ASCII characters and the space, as a head is laid out from them.
    struct HeadGlyph {
        qreal advance = 0;
        qreal inkRight = 0;
        bool inkInRow = true;
    };
    std::array<HeadGlyph, 0x7F - 0x20> m_headGlyphs{};
    struct HeadCell {
        QImage image; // null where the character's glyph does not fit its cell
        bool known = false;
    };
    QHash<quint32, HeadCell> m_headCells;           // by character and phase in 64ths, as looked at
    QCache<PictureKey, Picture> m_headPictures{64}; // the latest heads
    // The head last found, until the heads change.
    QString m_lastHeadText;
    const Picture *m_lastHead = nullptr;
    PictureStyle m_pictureStyle;
    QRawFont m_rawFont; // the view's font, for heads drawn glyph by glyph
    QImage m_scratch;   // pictures are drawn here first
    static constexpr qsizetype RowPicturesBytes = 8 * 1024 * 1024;
    static constexpr int RowPictureMaxWidth = 2048;

    static inline bool s_fullRepaint = false;
};
