/*
 * Paints the timeline of a SwitchHealth and lets the mouse choose which stretch of it is visible.
 * The view is an end time and a span; xForMs() and msForX() turn these into pixels and back, and
 * painting, zooming and dragging rely on that pair. Wheel and drag go through setView(), which
 * limits the values and decides whether the right edge follows the clock. A repaint draws the
 * axis, then each row either band by band or, when a pixel covers enough time, from the timeline's
 * summary. Times are on the health clock's scale; wall time enters only for the axis.
 */
#include "healthview/timelineview.h"

#include "hardware/clock.h"
#include "health/switchhealth.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVarLengthArray>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Indexed by input minus ilRight, so the order must match the TLine values.
constexpr QRgb InputColors[4] = {0x2060C0, 0x20A040, 0x8040C0, 0xC89000}; // ilRight .. ilTop
constexpr QRgb OtherPositionColor = 0xC8C8C8;                             // a selection that is not an input
constexpr double MinTickPx = 90;

// Steps of the time axis, from a second to a day.
constexpr qint64 TickStepsMs[] = {1000,    2000,    5000,     10000,    15000,    30000,
                                  60000,   120000,  300000,   600000,   900000,   1800000,
                                  3600000, 7200000, 10800000, 21600000, 43200000, 86400000};

QColor colorOf(TLine input, HealthTimeline::State state)
{
    // The state plays no part for a selection that is not an input.
    if (!isInput(input))
        return QColor(OtherPositionColor);
    return TimelineView::bandColor(input, state == HealthTimeline::State::Confirmed);
}

QColor colorOf(const HealthTimeline::Band &b)
{
    return colorOf(b.input, b.state);
}

} // namespace

TimelineView::TimelineView(const SwitchHealth &health, QWidget *parent)
    : QWidget(parent)
    , m_health(health)
    , m_wallMinusClockMs(QDateTime::currentMSecsSinceEpoch() - health.clock().nowMs())
{
    // Qt then does not clear the background, so paintEvent() has to fill the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumHeight(rowTop(RelayCount));
    // A view that does not follow ends before the present, so what is added now lies beyond its
    // right edge and needs no repaint.
    connect(&health, &SwitchHealth::timelineChanged, this, [this] {
        if (m_follow)
            update();
    });
    // The newest band grows with the time while the view follows it.
    auto *tick = new QTimer(this);
    connect(tick, &QTimer::timeout, this, [this] {
        if (m_follow)
            update();
    });
    tick->start(1000);
}

QColor TimelineView::bandColor(int input, bool confirmed)
{
    // The clamp keeps a value outside ilRight to ilTop from reading past the table; it gets the
    // nearest end's colour.
    const QColor full(InputColors[std::clamp(input - int(ilRight), 0, 3)]);
    if (confirmed)
        return full;
    // Unconfirmed: the same hue, mixed with 60 % white.
    return QColor((full.red() * 2 + 255 * 3) / 5, (full.green() * 2 + 255 * 3) / 5,
                  (full.blue() * 2 + 255 * 3) / 5);
}

QSize TimelineView::sizeHint() const
{
    // The top of the row after the last one, so the gap below the last row is included.
    return {900, rowTop(RelayCount)};
}

qint64 TimelineView::endMs() const
{
    // While following, m_endMs is not used and the scale of xForMs() and msForX() moves with the
    // clock.
    return m_follow ? m_health.clock().nowMs() : m_endMs;
}

void TimelineView::setView(qint64 endMs, qint64 spanMs)
{
    m_spanMs = std::clamp(spanMs, MinSpanMs, MaxSpanMs);
    const qint64 now = m_health.clock().nowMs();
    // Decided from the end as asked for, before it is limited to the present on the next line.
    // That limit needs the timeline's origin to be no later than now, as std::clamp requires
    // ordered bounds.
    m_follow = endMs >= now;
    m_endMs = std::clamp(endMs, m_health.timeline().originMs(), now);
    update();
}

double TimelineView::plotWidth() const
{
    // At least 1, because the conversions divide by it even when the widget is narrower than the
    // labels.
    return std::max(1, width() - LabelWidth);
}

double TimelineView::xForMs(qint64 ms) const
{
    // With a 600 px plot and a span of 600,000 ms, a time 60,000 ms before the end lands at 72 +
    // 540 = 612. Times outside the view give positions outside the plot; callers clip.
    return LabelWidth + double(ms - (endMs() - m_spanMs)) * plotWidth() / double(m_spanMs);
}

qint64 TimelineView::msForX(double x) const
{
    // Rounds down on both sides of the plot's left edge, where a plain cast would round towards
    // zero.
    return endMs() - m_spanMs + qint64(std::floor((x - LabelWidth) * double(m_spanMs) / plotWidth()));
}

void TimelineView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    const qint64 now = m_health.clock().nowMs();
    const qint64 t1 = endMs();
    const qint64 t0 = t1 - m_spanMs;
    // The axis comes first, so the bands cover its grid lines.
    paintAxis(p, t0, t1);
    for (int r = 0; r < RelayCount; ++r) {
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(QRect(4, rowTop(r), LabelWidth - 8, RowHeight), Qt::AlignVCenter | Qt::AlignLeft,
                   tr("Switch %1").arg(r + 1));
        paintRow(p, r, t0, std::min(t1, now), now);
    }
}

void TimelineView::paintAxis(QPainter &p, qint64 t0, qint64 t1)
{
    const double msPerPx = double(m_spanMs) / plotWidth();
    // Takes the smallest step at least MinTickPx wide. 600,000 ms on 828 px puts one minute at 83
    // px, too narrow, so ticks come every two minutes. If even a day is too narrow, as with 14
    // days on that width, the day step stays and ticks stand closer.
    qint64 step = TickStepsMs[std::size(TickStepsMs) - 1];
    for (const qint64 s : TickStepsMs) {
        if (double(s) / msPerPx >= MinTickPx) {
            step = s;
            break;
        }
    }
    const QString format = step >= 3600000 ? QStringLiteral("d MMM HH:mm") : QStringLiteral("HH:mm:ss");
    // Ticks fall on whole steps of the wall clock (local time), so they read 10:05:00, not 10:04:37.
    const qint64 offset = m_wallMinusClockMs + QDateTime::currentDateTime().offsetFromUtc() * 1000LL;
    // The first whole step after t0, not at it: with 605,000 ms of local time and a step of
    // 120,000 this is (5 + 1) * 120,000 = 720,000, moved back to the clock's scale.
    qint64 tick = ((t0 + offset) / step + 1) * step - offset;
    p.setPen(QColor(0xE0, 0xE0, 0xE0));
    for (qint64 t = tick; t <= t1; t += step) {
        const int x = int(xForMs(t));
        p.setPen(QColor(0xE0, 0xE0, 0xE0));
        p.drawLine(x, AxisHeight - 4, x, height());
        p.setPen(palette().color(QPalette::WindowText));
        // Uses the offset without the zone part, since toString() here already gives local time.
        p.drawText(QRect(x + 3, 0, 120, AxisHeight - 2), Qt::AlignVCenter | Qt::AlignLeft,
                   QDateTime::fromMSecsSinceEpoch(t + m_wallMinusClockMs).toString(format));
    }
}

void TimelineView::paintRow(QPainter &p, int r, qint64 t0, qint64 t1, qint64 now)
{
    const HealthTimeline &t = m_health.timeline();
    const qsizetype n = t.bandCount(r);
    const int top = rowTop(r);
    if (double(m_spanMs) / plotWidth() >= double(HealthTimeline::SummaryMs)) {
        paintSummaryRow(p, r, t0, t1);
        return;
    }
    // A negative index, for a view that starts before the first band, becomes 0.
    qsizetype i = std::max<qsizetype>(t.bandAt(r, t0), 0);
    while (i < n) {
        const HealthTimeline::Band b = t.band(r, i);
        if (b.startMs >= t1)
            break;
        // A band stores only its start; it lasts until the next one starts, and the newest until
        // now.
        const qint64 end = i + 1 < n ? t.band(r, i + 1).startMs : now;
        const double xs = xForMs(std::max(b.startMs, t0));
        const double xe = xForMs(std::min(end, t1));
        // The newest band is drawn however narrow it is, as no later one could stand in for it.
        if (xe - xs >= 1.0 || i + 1 >= n) {
            p.fillRect(QRectF(xs, top, xe - xs, RowHeight), colorOf(b));
            ++i;
            continue;
        }
        // Several bands share this pixel column: it shows the one that holds the column's end,
        // and the walk goes on from there.
        const double column = std::floor(xs);
        const qsizetype j = std::max<qsizetype>(t.bandAt(r, msForX(column + 1)), i);
        p.fillRect(QRectF(column, top, 1, RowHeight), colorOf(t.band(r, j)));
        // At least one step on, even if the search returns the same band, or the loop would not
        // end.
        i = std::max(i + 1, j);
    }

    // Error marks: one per pixel pair at most, each found by a search from the last one.
    qint64 from = t0;
    for (;;) {
        const qsizetype k = t.errorFrom(r, from);
        if (k < 0)
            break;
        const HealthTimeline::Band b = t.band(r, k);
        if (b.startMs > t1)
            break;
        const double x = std::floor(xForMs(b.startMs));
        p.fillRect(QRectF(x, top - 3, 2, RowHeight + 6), b.state == HealthTimeline::State::CommunicationError
                                                             ? communicationMarkColor()
                                                             : feedbackMarkColor());
        // Zoomed in far enough, a pixel is shorter than a millisecond and msForX() may not get
        // past this band's start; the + 1 makes sure the search moves on.
        from = std::max(msForX(x + 2), b.startMs + 1);
    }
}

// A column holds one or more of the summary's buckets: it shows what held at its last one's end
// and one error mark when an error began in any of them, black before red.
void TimelineView::paintSummaryRow(QPainter &p, int r, qint64 t0, qint64 t1)
{
    const HealthTimeline &t = m_health.timeline();
    if (t.bandCount(r) == 0)
        return;
    // Nothing is drawn left of the row's first band.
    const qint64 from = std::max(t0, t.band(r, 0).startMs);
    if (from >= t1)
        return;
    const int top = rowTop(r);
    const qint64 origin = t.originMs();
    const qint64 first = t.summaryFirst(r);
    const qint64 last = t.summaryLast(r);
    const int x0 = int(std::floor(xForMs(from)));
    const int x1 = int(std::ceil(xForMs(t1)));
    // Starts as an invalid colour, which differs from any real one, so the first column opens a
    // run without painting an empty one.
    QColor runColor;
    int runStart = x0;
    int lastMark = x0 - 2;
    QVarLengthArray<std::pair<int, bool>, 64> marks; // column, communication error
    for (int x = x0; x < x1; ++x) {
        const qint64 a = std::max(msForX(x), from);
        // The last millisecond inside the column, as msForX(x + 1) already belongs to the next.
        const qint64 e = std::min(msForX(x + 1), t1) - 1;
        const qint64 kb = std::clamp((e - origin) / HealthTimeline::SummaryMs, first, last);
        const HealthTimeline::Summary end = t.summary(r, kb);
        bool feedback = false;
        bool communication = false;
        // With buckets of 16,000 ms, a column from 32,000 to 71,999 ms after the origin reads
        // buckets 2, 3 and 4. The next column starts in bucket 4 and reads it again.
        for (qint64 k = std::max((a - origin) / HealthTimeline::SummaryMs, first); k <= kb; ++k) {
            const HealthTimeline::Summary s = t.summary(r, k);
            feedback |= s.feedbackError;
            communication |= s.communicationError;
        }
        const QColor color = colorOf(end.input, end.state);
        // Neighbouring columns of one colour are gathered into a single rectangle.
        if (color != runColor) {
            if (x > runStart)
                p.fillRect(QRect(runStart, top, x - runStart, RowHeight), runColor);
            runColor = color;
            runStart = x;
        }
        // Marks are two pixels wide, so the column right after a mark gets none. This also keeps a
        // bucket shared by two columns from being marked twice in a row.
        if ((feedback || communication) && x >= lastMark + 2) {
            marks.append({x, communication});
            lastMark = x;
        }
    }
    // The last run has no change of colour after it to paint it.
    if (x1 > runStart)
        p.fillRect(QRect(runStart, top, x1 - runStart, RowHeight), runColor);
    // Held back until now, since a later run would paint over a mark's second pixel.
    for (const auto &[x, communication] : marks)
        p.fillRect(QRect(x, top - 3, 2, RowHeight + 6),
                   communication ? communicationMarkColor() : feedbackMarkColor());
}

void TimelineView::wheelEvent(QWheelEvent *event)
{
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0)
        return;
    // One wheel notch is 120 units and scales the span by 0.8: 600,000 ms becomes 480,000, or
    // 750,000 the other way.
    const qint64 span = std::clamp(qint64(double(m_spanMs) * std::pow(0.8, steps)), MinSpanMs, MaxSpanMs);
    if (m_follow) {
        setView(m_health.clock().nowMs(), span); // the present stays at the right edge
    } else {
        // The time under the pointer stays under the pointer.
        const qint64 at = msForX(event->position().x());
        // The distance from pointer to right edge shrinks with the span: 200 s at a span of 600 s
        // becomes 160 s at 480 s. At a span limit the ratio is 1 and the view stays put.
        setView(at + qint64(double(endMs() - at) * double(span) / double(m_spanMs)), span);
    }
    event->accept();
}

void TimelineView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_dragging = true;
    m_dragX = event->position().x();
    // A copy of the end at the press, fixed even if the view was following the clock.
    m_dragEndMs = endMs();
}

void TimelineView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    const double dx = event->position().x() - m_dragX;
    // Reckoned from the press and not from the last move, so rounding does not add up. Dragging
    // right shows earlier times; dragging left until the end reaches the present makes setView()
    // follow again.
    setView(m_dragEndMs - qint64(dx * double(m_spanMs) / plotWidth()), m_spanMs);
}

void TimelineView::mouseReleaseEvent(QMouseEvent *event)
{
    // Releasing another button during a drag does not end it.
    if (event->button() == Qt::LeftButton)
        m_dragging = false;
}
