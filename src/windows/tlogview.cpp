#include "windows/tlogview.h"

#include "unit/logstore.h"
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

namespace {

constexpr int TextMargin = 3; // pixels left and right of the text

} // namespace

TLogView::TLogView(LogStore &store, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_store(store)
{
    setVerticalScrollBar(new TLogScrollBar(Qt::Vertical, this));
    setHorizontalScrollBar(new TLogScrollBar(Qt::Horizontal, this));
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setCursor(Qt::IBeamCursor);
    updateMetrics();

    m_catchUpTimer.setSingleShot(true);
    m_catchUpTimer.setInterval(RepaintDelayMs);
    connect(&m_catchUpTimer, &QTimer::timeout, this, &TLogView::catchUp);
    connect(&m_store, &LogStore::linesAppended, this, &TLogView::storeChanged);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (!m_adjusting)
            m_follow = value >= verticalScrollBar()->maximum();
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
    return m_store.line(m_dropped + row - noteRows() - m_store.droppedCount());
}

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
    if (dropped == m_dropped && count == m_count && m_longest == m_store.longestLineLength())
        return;

    // Keep the same line at the top when not following, although the front has moved.
    const qint64 topLine = m_dropped + verticalScrollBar()->value() - noteRows();
    const qint64 oldEnd = m_dropped + m_count; // the line after the last one painted
    const bool noteWasShown = verticalScrollBar()->value() < noteRows();
    const int horizontal = horizontalScrollBar()->value();
    m_catchingUp = true;
    m_dropped = dropped;
    m_count = count;
    m_longest = m_store.longestLineLength();
    updateScrollBars();
    if (!m_follow)
        setTopRow(qMax<qint64>(0, topLine - m_dropped + noteRows()));
    m_catchingUp = false;

    // Following the newest line, the rows on screen are the same lines moved up: the viewport is
    // scrolled by them and only the rows of lines not painted before are painted, with the row
    // above them (a new row's glyphs may reach into it, as in a whole repaint). Anything else (the
    // note row in sight, a sideways move, a jump past the screen) is painted whole.
    const qint64 newTop = m_dropped + verticalScrollBar()->value() - noteRows();
    const qint64 shift = newTop - topLine;
    const int rowsInSight = viewport()->height() / m_lineHeight + 1;
    if (s_fullRepaint || !m_follow || noteWasShown || verticalScrollBar()->value() < noteRows() ||
        horizontalScrollBar()->value() != horizontal || shift < 0 || shift >= rowsInSight) {
        viewport()->update();
        return;
    }
    if (shift > 0)
        viewport()->scroll(0, -int(shift) * m_lineHeight);
    const qint64 firstPainted = qMax<qint64>(0, oldEnd - newTop - 1);
    if (firstPainted < rowsInSight)
        viewport()->update(0, int(firstPainted) * m_lineHeight, viewport()->width(),
                           viewport()->height() - int(firstPainted) * m_lineHeight);
}

void TLogView::scrollContentsBy(int dx, int dy)
{
    if (m_catchingUp && !s_fullRepaint)
        return;
    QAbstractScrollArea::scrollContentsBy(dx, dy);
}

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

void TLogView::setTopRow(qsizetype row)
{
    m_adjusting = true;
    verticalScrollBar()->setValue(int(qMin<qsizetype>(INT_MAX, row)));
    m_adjusting = false;
    m_follow = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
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
    qint64 selFirst = 0;
    qint64 selLast = -1;
    selectionRange(&selFirst, &selLast);

    // Highlights first, so that no row's highlight covers a neighbour's glyphs.
    for (qsizetype row = qMax(first, noteRows()); row <= last; ++row) {
        const qint64 line = m_dropped + row - noteRows();
        if (line >= selFirst && line <= selLast)
            painter.fillRect(QRect(0, int(row - top) * m_lineHeight, viewport()->width(), m_lineHeight),
                             palette().highlight());
    }
    for (qsizetype row = first; row <= last; ++row) {
        const qint64 line = m_dropped + row - noteRows();
        if (row < noteRows())
            painter.setPen(palette().color(QPalette::PlaceholderText));
        else if (line >= selFirst && line <= selLast)
            painter.setPen(palette().color(QPalette::HighlightedText));
        else
            painter.setPen(palette().color(QPalette::Text));
        painter.drawText(x, int(row - top) * m_lineHeight + m_ascent, rowText(row));
    }
}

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
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    } else if (event == QKeySequence::MoveToEndOfDocument) {
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    } else {
        QAbstractScrollArea::keyPressEvent(event);
    }
}

qint64 TLogView::lineAtY(int y) const
{
    if (m_count == 0)
        return -1;
    // Above or below the rows: the first or last line, so a drag past an edge selects to it.
    const qsizetype offset = y < 0 ? -1 : y / m_lineHeight;
    const qsizetype row = qBound(noteRows(), verticalScrollBar()->value() + offset, rowCount() - 1);
    return m_dropped + row - noteRows();
}

void TLogView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const qint64 line = lineAtY(event->position().toPoint().y());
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
    menu.exec(event->globalPos());
}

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
    QStringList lines;
    lines.reserve(last - first + 1);
    for (qint64 line = first; line <= last; ++line)
        lines.append(m_store.line(line - m_store.droppedCount()));
    return lines.join(QLatin1Char('\n'));
}

void TLogView::copy()
{
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void TLogView::selectAll()
{
    catchUp();
    if (m_count == 0)
        return;
    m_anchor = m_dropped;
    m_cursor = m_dropped + m_count - 1;
    viewport()->update();
}
