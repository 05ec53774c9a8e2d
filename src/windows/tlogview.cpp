/*
 * Paints the store's lines as rows of equal height, with a note row above them when old lines were
 * dropped. An append arms a timer, and catchUp() then takes the store's new state into m_dropped,
 * m_storeCount, m_count and, under a filter, m_matches. Lines are known by a number that counts
 * through the whole run, so selection, search mark and filter matches stay valid when the front of
 * the store is dropped; lineOfRow() and rowOfLine() translate between these numbers and rows. Code
 * that subtracts m_dropped to index the store has to call catchUp() first.
 */
#include "windows/tlogview.h"

#include "base/logstore.h"
#include "windows/tlogscrollbar.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace {

constexpr int TextMargin = 3; // pixels left and right of the text

} // namespace

TLogView::TLogView(LogStore &store, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_store(store)
{
    // Both bars must be TLogScrollBar, as updateScrollBars() casts to it. They are set before the
    // font, since a font change can reach changeEvent() and through it updateScrollBars().
    setVerticalScrollBar(new TLogScrollBar(Qt::Vertical, this));
    setHorizontalScrollBar(new TLogScrollBar(Qt::Horizontal, this));
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setCursor(Qt::IBeamCursor);
    // Needed before the first catchUp(), which divides by the line height found here.
    updateMetrics();

    m_catchUpTimer.setSingleShot(true);
    m_catchUpTimer.setInterval(RepaintDelayMs);
    connect(&m_catchUpTimer, &QTimer::timeout, this, &TLogView::catchUp);
    connect(&m_store, &LogStore::linesAppended, this, &TLogView::storeChanged);
    // Scrolling by the user decides about following: reaching the end resumes it, leaving the end
    // stops it. Moves made by the view itself run with m_adjusting set and are ignored here.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (!m_adjusting)
            setFollow(value >= verticalScrollBar()->maximum());
    });
    catchUp();
}

TLogView::~TLogView() = default;

void TLogView::setFullRepaint(bool on)
{
    s_fullRepaint = on;
    TLogScrollBar::setFullRepaint(on);
}

qsizetype TLogView::rowCount() const
{
    return noteRows() + m_count;
}

QString TLogView::rowText(qsizetype row) const
{
    if (row < 0 || row >= rowCount())
        return {};
    if (row < noteRows())
        return m_dropped == 1 ? tr("1 earlier line dropped") : tr("%1 earlier lines dropped").arg(m_dropped);
    // A line dropped since the last catch-up is gone from the store: an empty row until then.
    return m_store.line(lineOfRow(row) - m_store.droppedCount());
}

qint64 TLogView::lineOfRow(qsizetype row) const
{
    const qsizetype i = row - noteRows();
    return m_filter.showsAll() ? m_dropped + i : m_matches[size_t(i)];
}

qsizetype TLogView::rowOfLine(qint64 line) const
{
    if (m_filter.showsAll())
        return noteRows() + qBound<qint64>(0, line - m_dropped, m_count);
    return noteRows() +
           qsizetype(std::lower_bound(m_matches.begin(), m_matches.end(), line) - m_matches.begin());
}

// Tests the lines from m_scanned up to end, so a line is not tested again until the filter
// changes. Lines dropped before they were scanned are skipped, as their text is gone. Matches that
// fall off the front are counted in m_matchesGone, which lets catchUp() number filtered rows over
// the whole run.
void TLogView::takeLines(qint64 end)
{
    if (m_filter.showsAll()) {
        m_scanned = end;
        return;
    }
    const qsizetype dropped = m_store.droppedCount();
    for (qint64 line = qMax<qint64>(m_scanned, dropped); line < end; ++line) {
        const qsizetype index = qsizetype(line - dropped);
        if (m_filter.passes(m_store.level(index), m_store.utf8Line(index)))
            m_matches.push_back(line);
    }
    m_scanned = end;
    while (!m_matches.empty() && m_matches.front() < dropped) {
        m_matches.pop_front();
        ++m_matchesGone;
    }
}

// A running timer is not restarted, so a steady stream of appends cannot put off the catch-up. A
// hidden view arms nothing; showEvent() catches up instead.
void TLogView::storeChanged()
{
    // Called once per append: nothing more than arming the timer.
    if (!m_catchUpTimer.isActive() && isVisible())
        m_catchUpTimer.start();
}

void TLogView::catchUp()
{
    m_catchUpTimer.stop();
    const qsizetype dropped = m_store.droppedCount();
    const qsizetype count = m_store.lineCount();
    if (dropped == m_dropped && count == m_storeCount && m_longest == m_store.longestLineLength())
        return;

    // Keep the same row at the top when not following, although the front has moved. Rows are
    // counted here as the shown lines of the whole run, which the front's drops do not move.
    const qint64 topLine = m_first + verticalScrollBar()->value() - noteRows();
    const qint64 oldEnd = m_first + m_count; // the row after the last one painted
    const bool noteWasShown = verticalScrollBar()->value() < noteRows();
    const int horizontal = horizontalScrollBar()->value();
    const qsizetype newBefore = newRows();
    // While this is set, scrollContentsBy() does nothing, because the repaint is worked out at the
    // end of this method. The counts must be renewed before updateScrollBars(), which takes its
    // range from rowCount().
    m_catchingUp = true;
    m_dropped = dropped;
    m_storeCount = count;
    takeLines(qint64(dropped) + count);
    m_first = m_filter.showsAll() ? m_dropped : m_matchesGone;
    m_count = m_filter.showsAll() ? count : qsizetype(m_matches.size());
    m_longest = m_store.longestLineLength();
    updateScrollBars();
    if (!m_follow)
        setTopRow(qMax<qint64>(0, topLine - m_first + noteRows()));
    m_catchingUp = false;
    if (newRows() != newBefore)
        emit newRowsChanged(newRows());

    // Following the newest line, the rows on screen are the same lines moved up: the viewport is
    // scrolled by them and only the rows of lines not painted before are painted, with the row
    // above them (a new row's glyphs may reach into it, as in a whole repaint). Anything else (the
    // note row in sight, a sideways move, a jump past the screen) is painted whole.
    const qint64 newTop = m_first + verticalScrollBar()->value() - noteRows();
    const qint64 shift = newTop - topLine;
    const int rowsInSight = viewport()->height() / m_lineHeight + 1;
    if (s_fullRepaint || !m_follow || noteWasShown || verticalScrollBar()->value() < noteRows() ||
        horizontalScrollBar()->value() != horizontal || shift < 0 || shift >= rowsInSight) {
        viewport()->update();
        return;
    }
    if (shift > 0)
        viewport()->scroll(0, -int(shift) * m_lineHeight);
    // For example, the top was 100, the rows ended at 120 and three lines came: the new top is
    // 103, the picture moves up three rows, and painting starts at screen row 16, the old last
    // line, with the new ones from row 17.
    const qint64 firstPainted = qMax<qint64>(0, oldEnd - newTop - 1);
    if (firstPainted < rowsInSight)
        viewport()->update(0, int(firstPainted) * m_lineHeight, viewport()->width(),
                           viewport()->height() - int(firstPainted) * m_lineHeight);
}

// The base class updates the whole viewport, which would undo the saving made in catchUp().
void TLogView::scrollContentsBy(int dx, int dy)
{
    if (m_catchingUp && !s_fullRepaint)
        return;
    QAbstractScrollArea::scrollContentsBy(dx, dy);
}

// Both sizes are at least 1 because other methods divide by or step with them. The vertical bar
// counts rows, the horizontal one pixels.
void TLogView::updateMetrics()
{
    const QFontMetrics fm(font());
    m_lineHeight = qMax(1, fm.lineSpacing());
    m_ascent = fm.ascent();
    // 'W' is the widest Latin letter: right for a fixed-pitch font, generous for a fallback.
    m_charWidth = qMax(1, fm.horizontalAdvance(QLatin1Char('W')));
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setSingleStep(m_charWidth);
}

// The vertical value is the row at the top: 100 rows with 20 fitting give a maximum of 80.
// Changing the range may itself move the value, so m_adjusting keeps that from counting as the
// user's scrolling. Held repaints skip the state between the new range and the new value.
void TLogView::updateScrollBars()
{
    auto *vertical = static_cast<TLogScrollBar *>(verticalScrollBar());
    auto *horizontal = static_cast<TLogScrollBar *>(horizontalScrollBar());
    vertical->holdRepaints();
    horizontal->holdRepaints();
    m_adjusting = true;
    const int fullRows = qMax(1, viewport()->height() / m_lineHeight);
    const qsizetype rows = rowCount();
    vertical->setPageStep(fullRows);
    vertical->setRange(0, int(qMin<qsizetype>(INT_MAX, qMax<qsizetype>(0, rows - fullRows))));
    if (m_follow)
        vertical->setValue(vertical->maximum());

    const qsizetype columns = qMax(m_longest, noteRows() > 0 ? rowText(0).size() : 0);
    const qsizetype width = qMin<qsizetype>(INT_MAX / 2, columns * m_charWidth + 2 * TextMargin);
    horizontal->setPageStep(viewport()->width());
    horizontal->setRange(0, int(qMax<qsizetype>(0, width - viewport()->width())));
    m_adjusting = false;
    vertical->releaseRepaints();
    horizontal->releaseRepaints();
}

// Whether the view follows is the user's: only their scrolling, a search or setFollowing()
// changes it.
void TLogView::setTopRow(qsizetype row)
{
    m_adjusting = true;
    // A row below 0 or past the maximum is allowed, since the bar clamps it; find() relies on this
    // near the top.
    verticalScrollBar()->setValue(int(qMin<qsizetype>(INT_MAX, row)));
    m_adjusting = false;
}

void TLogView::setFollow(bool follow)
{
    if (follow == m_follow)
        return;
    m_follow = follow;
    m_endWhenLeft = m_first + m_count;
    emit followingChanged(follow);
    emit newRowsChanged(newRows());
}

// Catches up first, so that lines already in the store when the user pauses lie before
// m_endWhenLeft. When following, updateScrollBars() makes the jump to the end.
void TLogView::setFollowing(bool follow)
{
    catchUp();
    setFollow(follow);
    if (follow) {
        updateScrollBars();
        viewport()->update();
    }
}

void TLogView::setFilter(const LogFilter &filter)
{
    catchUp();
    if (filter == m_filter)
        return;
    // Remembers the line at the top, not its row, because the same row means another line under
    // the new filter. If the new filter hides it, rowOfLine() picks the next shown line.
    const qint64 topLine =
        m_count > 0 ? lineOfRow(qMax<qsizetype>(noteRows(), verticalScrollBar()->value())) : m_dropped;
    m_filter = filter;
    std::deque<qint64>().swap(m_matches); // its memory back, not only its lines
    m_matchesGone = 0;
    // Scanning starts over at the oldest kept line, so this call tests all kept lines. m_first and
    // m_endWhenLeft start afresh too, as they count all lines without a filter but matches with
    // one.
    m_scanned = m_dropped;
    takeLines(qint64(m_dropped) + m_storeCount);
    m_first = m_filter.showsAll() ? m_dropped : 0;
    m_count = m_filter.showsAll() ? m_storeCount : qsizetype(m_matches.size());
    m_endWhenLeft = m_first + m_count;
    updateScrollBars();
    if (!m_follow)
        setTopRow(rowOfLine(topLine));
    viewport()->update();
    emit newRowsChanged(newRows());
}

// Starts next to the cursor line if it is still kept, otherwise at the edge of the screen, and
// does not wrap around. With matches 5, 9, 14 and no note row, a cursor on 9 leads forward to 14
// and back to 5. From 10, which is hidden, rowOfLine() already gives the row of 14, so forward
// adds nothing and back gives 9.
bool TLogView::find(const QString &text, bool forward)
{
    catchUp();
    const LogSearch search(text);
    if (search.isEmpty() || m_count == 0)
        return false;
    const qsizetype top = verticalScrollBar()->value();
    const qsizetype fullRows = qMax(1, viewport()->height() / m_lineHeight);
    qsizetype row = 0;
    if (m_cursor >= m_dropped) {
        row = rowOfLine(m_cursor);
        const bool onMark = row < rowCount() && lineOfRow(row) == m_cursor;
        row = forward ? row + (onMark ? 1 : 0) : row - 1;
    } else {
        row = forward ? top : top + fullRows - 1;
    }
    // Into the rows from the side the search comes from; past the end on the other, nothing.
    row = forward ? qMax(row, noteRows()) : qMin(row, rowCount() - 1);
    const qsizetype step = forward ? 1 : -1;
    for (; row >= noteRows() && row < rowCount(); row += step) {
        const qint64 line = lineOfRow(row);
        const QByteArrayView utf8 = m_store.utf8Line(qsizetype(line - m_dropped));
        const qsizetype at = search.indexIn(utf8);
        if (at < 0)
            continue;
        m_markLine = line;
        // The search answers in UTF-8 bytes, but painting counts characters: a match after "né" is
        // at byte 3 and character 2.
        m_markStart = QString::fromUtf8(utf8.first(at)).size();
        m_markLength = QString::fromUtf8(utf8.sliced(at, search.byteLength())).size();
        m_anchor = line;
        m_cursor = line;
        // Without this the next catch-up would jump to the newest line and away from the match.
        setFollow(false);
        if (row < top || row >= top + fullRows)
            setTopRow(row - fullRows / 2);
        // A match outside the width is centred. At character 100, 5 long, with 8-pixel characters
        // and a 400-pixel viewport, x is 803 and the bar goes to 623.
        const int x = TextMargin + int(m_markStart) * m_charWidth;
        const int width = int(m_markLength) * m_charWidth;
        const int left = horizontalScrollBar()->value();
        if (x < left || x + width > left + viewport()->width())
            horizontalScrollBar()->setValue(x + width / 2 - viewport()->width() / 2);
        viewport()->update();
        return true;
    }
    return false;
}

// Returns UTF-8 with a newline after every line, the last included; the note row is left out.
QByteArray TLogView::shownText()
{
    catchUp();
    QByteArray text;
    for (qsizetype row = noteRows(); row < rowCount(); ++row) {
        text.append(m_store.utf8Line(qsizetype(lineOfRow(row) - m_dropped)));
        text.append('\n');
    }
    return text;
}

void TLogView::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const QRect area = event->rect();
    const qsizetype top = verticalScrollBar()->value();
    // The rows next to the area too: their glyphs may reach into it.
    const qsizetype first = qMax<qsizetype>(0, top + qMax(0, area.top()) / m_lineHeight - 1);
    const qsizetype last = qMin(rowCount() - 1, top + area.bottom() / m_lineHeight + 1);
    const int x = TextMargin - horizontalScrollBar()->value();
    // Starts as an empty range, so nothing is highlighted when selectionRange() finds no anchor
    // and leaves both values alone.
    qint64 selFirst = 0;
    qint64 selLast = -1;
    selectionRange(&selFirst, &selLast);

    // Highlights first, so that no row's highlight covers a neighbour's glyphs.
    for (qsizetype row = qMax(first, noteRows()); row <= last; ++row) {
        const qint64 line = lineOfRow(row);
        if (line >= selFirst && line <= selLast)
            painter.fillRect(QRect(0, int(row - top) * m_lineHeight, viewport()->width(), m_lineHeight),
                             palette().highlight());
        if (line == m_markLine) { // the search's match, framed
            painter.setPen(palette().color(QPalette::Text));
            painter.drawRect(x + int(m_markStart) * m_charWidth, int(row - top) * m_lineHeight,
                             qMax(1, int(m_markLength) * m_charWidth) - 1, m_lineHeight - 1);
        }
    }
    for (qsizetype row = first; row <= last; ++row) {
        const qint64 line = row < noteRows() ? -1 : lineOfRow(row);
        if (row < noteRows())
            painter.setPen(palette().color(QPalette::PlaceholderText));
        else if (line >= selFirst && line <= selLast)
            painter.setPen(palette().color(QPalette::HighlightedText));
        else
            painter.setPen(palette().color(QPalette::Text));
        painter.drawText(x, int(row - top) * m_lineHeight + m_ascent, rowText(row));
    }
}

// A new height changes how many rows fit; a view that follows stays at the end, and one that does
// not is not switched by the resize.
void TLogView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void TLogView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    catchUp(); // nothing was taken in while hidden
}

void TLogView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateMetrics();
        updateScrollBars();
    }
}

void TLogView::keyPressEvent(QKeyEvent *event)
{
    if (event == QKeySequence::Copy) {
        copy();
    } else if (event == QKeySequence::SelectAll) {
        selectAll();
    } else if (event == QKeySequence::MoveToStartOfDocument) {
        // Going through the bar counts as the user's scrolling, so a move to the start stops
        // following and a move to the end resumes it.
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    } else if (event == QKeySequence::MoveToEndOfDocument) {
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    } else {
        QAbstractScrollArea::keyPressEvent(event);
    }
}

// Gives -1 when no line is shown. The negative case is explicit because -5 / 16 is 0 in C++, not
// -1. The lower bound keeps the note row out of a selection.
qint64 TLogView::lineAtY(int y) const
{
    if (m_count == 0)
        return -1;
    // Above or below the rows: the first or last line, so a drag past an edge selects to it.
    const qsizetype offset = y < 0 ? -1 : y / m_lineHeight;
    const qsizetype row = qBound(noteRows(), verticalScrollBar()->value() + offset, rowCount() - 1);
    return lineOfRow(row);
}

void TLogView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const qint64 line = lineAtY(event->position().toPoint().y());
    // Shift keeps the anchor and moves the other end. A plain press selects the one line, or
    // clears the selection if there are no lines. The cursor set here is also where find() starts.
    if (line >= 0 && (event->modifiers() & Qt::ShiftModifier) && m_anchor >= 0) {
        m_cursor = line;
    } else {
        m_anchor = line;
        m_cursor = line;
    }
    m_selecting = line >= 0;
    viewport()->update();
}

void TLogView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_selecting || !(event->buttons() & Qt::LeftButton)) {
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    const int y = event->position().toPoint().y();
    // Scrolls one row per move event beyond an edge, before lineAtY(), so that the cursor lands on
    // a line at the new position.
    if (y < 0)
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (y >= viewport()->height())
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    m_cursor = lineAtY(y);
    viewport()->update();
}

void TLogView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_selecting) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    m_selecting = false;
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Fills the separate mouse selection on platforms that have one, such as X11; the normal
    // clipboard is left to copy().
    if (clipboard->supportsSelection() && hasSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void TLogView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    QAction *copyAction = menu.addAction(tr("Copy"));
    connect(copyAction, &QAction::triggered, this, &TLogView::copy);
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelection());
    menu.addSeparator();
    QAction *selectAllAction = menu.addAction(tr("Select All"));
    connect(selectAllAction, &QAction::triggered, this, &TLogView::selectAll);
    selectAllAction->setShortcut(QKeySequence::SelectAll);
    selectAllAction->setEnabled(m_count > 0);
    // Lines may arrive or be dropped while the menu is open, so copy() and selectAll() check again
    // for themselves.
    menu.exec(event->globalPos());
}

// Puts the two ends in order and cuts them to the lines the store holds now, even between
// catch-ups. A selection of 5 to 20 becomes 10 to 20 once 10 lines are dropped; after 30 drops
// first exceeds last and the result is false.
bool TLogView::selectionRange(qint64 *first, qint64 *last) const
{
    if (m_anchor < 0)
        return false;
    *first = qMax<qint64>(qMin(m_anchor, m_cursor), m_store.droppedCount());
    *last = qMin<qint64>(qMax(m_anchor, m_cursor), m_store.droppedCount() + m_store.lineCount() - 1);
    return *first <= *last;
}

bool TLogView::hasSelection() const
{
    qint64 first = 0;
    qint64 last = -1;
    return selectionRange(&first, &last);
}

QString TLogView::selectedText() const
{
    qint64 first = 0;
    qint64 last = -1;
    if (!selectionRange(&first, &last))
        return {};
    // The shown lines of the range: a filter's hidden lines between them are not copied.
    QStringList lines;
    for (qsizetype row = rowOfLine(first); row < rowCount() && lineOfRow(row) <= last; ++row)
        lines.append(m_store.line(lineOfRow(row) - m_store.droppedCount()));
    return lines.join(QLatin1Char('\n'));
}

void TLogView::copy()
{
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

// Catches up so that the newest lines are included. The end is a fixed line number, so lines
// logged later are not selected.
void TLogView::selectAll()
{
    catchUp();
    if (m_count == 0)
        return;
    m_anchor = lineOfRow(noteRows());
    m_cursor = lineOfRow(rowCount() - 1);
    viewport()->update();
}
