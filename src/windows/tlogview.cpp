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

#include <cmath>
#include <memory>

namespace {

constexpr int TextMargin = 3; // pixels left and right of the text

} // namespace

TLogView::TLogView(LogStore &store, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_store(store)
    , m_rowPictures(RowPicturesBytes)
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
    // scrolled by them and only the rows of lines not painted before are painted. Anything else
    // (the note row in sight, a sideways move, a jump past the screen) is painted whole.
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
    // Rows from the first line not painted before to the bottom (scrolling exposed some of them).
    const qint64 firstNewSlot = qMax<qint64>(0, oldEnd - newTop);
    if (firstNewSlot < rowsInSight)
        viewport()->update(0, int(firstNewSlot) * m_lineHeight, viewport()->width(),
                           viewport()->height() - int(firstNewSlot) * m_lineHeight);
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
    const qsizetype first = top + qMax(0, area.top()) / m_lineHeight;
    const qsizetype last = qMin(rowCount() - 1, top + area.bottom() / m_lineHeight);
    const int x = TextMargin - horizontalScrollBar()->value();
    qint64 selFirst = 0;
    qint64 selLast = -1;
    selectionRange(&selFirst, &selLast);

    // Rendered into an image of another pixel ratio (a grab), the widget's own ratio does not
    // hold: the painter's scale does. Pictures are used only where every row starts on a whole
    // device pixel: a whole scale (a row at 1.5 would start half-way into a pixel) and a whole
    // offset.
    const QTransform toDevice = painter.deviceTransform();
    const qreal pixelRatio = toDevice.m11();
    const bool picturesFit = toDevice.type() <= QTransform::TxScale && toDevice.m22() == pixelRatio &&
                             pixelRatio >= 1 && pixelRatio == std::round(pixelRatio) &&
                             toDevice.dx() == std::round(toDevice.dx()) &&
                             toDevice.dy() == std::round(toDevice.dy());
    const PictureStyle style = pictureStyle(pixelRatio);
    for (qsizetype row = first; row <= last; ++row) {
        const int y = int(row - top) * m_lineHeight;
        const qint64 line = m_dropped + row - noteRows();
        const bool plain = row >= noteRows() && !(line >= selFirst && line <= selLast);
        if (plain && picturesFit && !s_fullRepaint) {
            if (const QPixmap *picture = rowPicture(rowText(row), style)) {
                painter.drawPixmap(x - TextMargin, y, *picture);
                continue;
            }
        }
        if (row < noteRows()) {
            painter.setPen(palette().color(QPalette::PlaceholderText));
        } else if (line >= selFirst && line <= selLast) {
            painter.fillRect(QRect(0, y, viewport()->width(), m_lineHeight), palette().highlight());
            painter.setPen(palette().color(QPalette::HighlightedText));
        } else {
            painter.setPen(palette().color(QPalette::Text));
        }
        if (s_fullRepaint)
            painter.drawText(x, y + m_ascent, rowText(row));
        else
            painter.drawStaticText(x, y, laidOut(rowText(row))); // its top-left, not its baseline
    }
}

const QStaticText &TLogView::laidOut(const QString &text)
{
    auto it = m_layouts.find(text);
    if (it == m_layouts.end()) {
        if (m_layouts.size() >= LayoutCacheSize)
            m_layouts.clear();
        QStaticText laid(text);
        laid.setTextFormat(Qt::PlainText);
        laid.prepare(QTransform(), font());
        it = m_layouts.insert(text, laid);
    }
    return *it;
}

TLogView::PictureStyle TLogView::pictureStyle(qreal pixelRatio) const
{
    PictureStyle style;
    style.background = viewport()->palette().brush(viewport()->backgroundRole());
    style.text = palette().color(QPalette::Text);
    style.pixelRatio = pixelRatio;
    // The colours in the key: the window's active and inactive colours may differ, and so may
    // the viewport's palette and the view's.
    style.key = QStringLiteral("%1 %2 %3\n")
                    .arg(style.background.color().rgba(), 0, 16)
                    .arg(style.text.rgba(), 0, 16)
                    .arg(pixelRatio);
    return style;
}

const QPixmap *TLogView::rowPicture(const QString &text, const PictureStyle &style)
{
    const QString key = style.key + text;
    if (const QPixmap *picture = m_rowPictures.object(key))
        return picture;
    // The glyphs may reach a little past their advance on either side: a margin each way, on
    // the background the view fills around the row anyway.
    const int width = QFontMetrics(font()).horizontalAdvance(text) + 2 * TextMargin;
    if (width > RowPictureMaxWidth || style.background.style() != Qt::SolidPattern)
        return nullptr;
    auto picture = std::make_unique<QPixmap>(QSize(width, m_lineHeight) * style.pixelRatio);
    picture->setDevicePixelRatio(style.pixelRatio);
    picture->fill(style.background.color());
    {
        QPainter painter(picture.get());
        painter.setFont(font());
        painter.setPen(style.text);
        painter.drawStaticText(TextMargin, 0, laidOut(text));
    }
    const qsizetype bytes = qsizetype(picture->width()) * picture->height() * picture->depth() / 8;
    QPixmap *kept = picture.release();
    // QCache takes the picture, and deletes it at once when it is larger than the whole cache.
    if (!m_rowPictures.insert(key, kept, bytes))
        return nullptr;
    return kept;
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
    if (event->type() == QEvent::PaletteChange)
        m_rowPictures.clear();
    if (event->type() == QEvent::FontChange) {
        m_layouts.clear();
        m_rowPictures.clear();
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
