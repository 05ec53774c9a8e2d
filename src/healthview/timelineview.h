#pragma once

#include <QColor>
#include <QWidget>

class SwitchHealth;

// The position timeline: one row per switch, time running left to right, the selected input as a
// coloured band (full colour once the readback confirmed it, pale until then and while it
// disagrees), error marks as upright strokes (red: feedback, black: communication).
//
// The wheel zooms about the pointer, a drag pans. The right edge follows the newest time until
// the user pans back; panning to the present follows again.
//
// Painting costs what the view shows, not what is stored: each row starts from a binary search at
// the left edge, and where several bands share a pixel column it jumps to the column's end by
// another search, so a row costs at most one step per column. The error marks likewise. Once a
// column spans a whole bucket of the timeline's summary (16 s, views wider than about five hours),
// the row is drawn from the summary instead: read in order, it costs the same for a week as for
// a day, where searches in a week of bands miss the cache at every step.
class TimelineView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int LabelWidth = 72; // row names at the left
    static constexpr int AxisHeight = 22; // time axis at the top
    static constexpr int RowHeight = 28;
    static constexpr int RowGap = 6;
    static constexpr qint64 MinSpanMs = 1000;
    static constexpr qint64 MaxSpanMs = 14LL * 24 * 3600 * 1000;
    static constexpr qint64 DefaultSpanMs = 10 * 60 * 1000;

    explicit TimelineView(const SwitchHealth &health, QWidget *parent = nullptr);
    TimelineView(const TimelineView &) = delete;
    TimelineView &operator=(const TimelineView &) = delete;

    // The colour of an input's band (ilRight to ilTop), confirmed or not.
    static QColor bandColor(int input, bool confirmed);
    static QColor feedbackMarkColor() { return QColor(0xE0, 0x00, 0x00); }
    static QColor communicationMarkColor() { return QColor(0x00, 0x00, 0x00); }

    // The visible stretch, on the health clock's scale: [endMs - spanMs, endMs].
    qint64 endMs() const;
    qint64 spanMs() const { return m_spanMs; }
    bool following() const { return m_follow; }
    // Shows [endMs - spanMs, endMs]; an end at or past the present follows it.
    void setView(qint64 endMs, qint64 spanMs);

    // Pixel column of a time, and the time at the left edge of a column, in widget coordinates.
    double xForMs(qint64 ms) const;
    qint64 msForX(double x) const;
    int rowTop(int relayIndex) const { return AxisHeight + relayIndex * (RowHeight + RowGap) + RowGap; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void paintAxis(QPainter &p, qint64 t0, qint64 t1);
    void paintRow(QPainter &p, int relayIndex, qint64 t0, qint64 t1, qint64 now);
    void paintSummaryRow(QPainter &p, int relayIndex, qint64 t0, qint64 t1);
    double plotWidth() const;

    const SwitchHealth &m_health;
    qint64 m_wallMinusClockMs; // wall-clock ms since the epoch minus the health clock's ms
    qint64 m_spanMs = DefaultSpanMs;
    qint64 m_endMs = 0;
    bool m_follow = true;
    bool m_dragging = false;
    double m_dragX = 0;
    qint64 m_dragEndMs = 0;
};
