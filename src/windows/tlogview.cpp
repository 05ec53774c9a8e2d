#include "windows/tlogview.h"

#include "unit/logstore.h"
#include "windows/tlogscrollbar.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <cstring>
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
    updateBackgroundOwnership();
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

    // Following the newest line, only the rows whose text changed are painted (anything else: the
    // note row in sight, a sideways move, is painted whole).
    const qint64 newTop = m_dropped + verticalScrollBar()->value() - noteRows();
    if (s_fullRepaint || !m_follow || noteWasShown || verticalScrollBar()->value() < noteRows() ||
        horizontalScrollBar()->value() != horizontal || newTop < topLine) {
        viewport()->update();
        return;
    }
    repaintChangedRows(newTop - topLine);
}

void TLogView::repaintChangedRows(qint64 shift)
{
    // The readback logs the same calls on every tick, so after a catch-up most rows on screen show
    // the text they showed before, with the lines moved up: those rows are left as they are. When
    // moving the pixels up with the lines leaves clearly fewer rows to draw, the viewport is
    // scrolled first (each row moved costs about half a row drawn).
    // Parts of rows still waiting for the paint of the last catch-up: not known any more.
    if (m_shownRows.size() != rowsInSight() || !m_keptHeads.isEmpty())
        forgetShownRows();
    const qsizetype places = m_shownRows.size();
    const qsizetype top = verticalScrollBar()->value();
    qint64 selFirst = 0;
    qint64 selLast = -1;
    selectionRange(&selFirst, &selLast);
    // Filled in the list that held the rows before last time: no new list on every catch-up.
    QList<ShownRow> &now = m_nextRows;
    now.resize(places);
    qsizetype changedInPlace = 0;
    qsizetype changedScrolled = 0;
    for (qsizetype slot = 0; slot < places; ++slot) {
        // A line still in sight was shown `shift` rows further down: its text is known.
        const ShownRow *known =
            slot + shift >= 0 && slot + shift < places ? &m_shownRows[slot + shift] : nullptr;
        now[slot] = shownRow(top + slot, selFirst, selLast, known);
        if (!now[slot].matches(m_shownRows[slot]))
            ++changedInPlace;
        if (slot + shift >= places || !now[slot].matches(m_shownRows[slot + shift]))
            ++changedScrolled;
    }
    const bool scroll =
        shift > 0 && shift < places && changedScrolled + (places - shift) / 2 < changedInPlace;
    if (scroll)
        viewport()->scroll(0, -int(shift) * m_lineHeight); // repaints the rows it uncovers itself
    // A changed row whose glyphs reach into its neighbours, before or now, changes them too. A
    // row that shows another time of day before the same text changes only in its head.
    enum class Change : char { None, Head, Row };
    QVarLengthArray<Change, 64> dirty(places, Change::None);
    QVarLengthArray<int, 64> headWidths(places, 0);
    for (qsizetype slot = 0; slot < places; ++slot) {
        const qsizetype before = scroll ? slot + shift : slot;
        if (before < places && now[slot].matches(m_shownRows[before])) {
            now[slot].cut = m_shownRows[before].cut; // the same pixels
            continue;
        }
        if (before < places && !inkStaysInRow(m_shownRows[before].text)) {
            if (slot > 0)
                dirty[slot - 1] = Change::Row;
            if (slot + 1 < places)
                dirty[slot + 1] = Change::Row;
        }
        if (!inkStaysInRow(now[slot].text)) {
            dirty[slot] = Change::Row;
            if (slot > 0)
                dirty[slot - 1] = Change::Row;
            if (slot + 1 < places)
                dirty[slot + 1] = Change::Row;
            continue;
        }
        if (dirty[slot] == Change::None && before < places)
            headWidths[slot] = changedHeadWidth(m_shownRows[before], now[slot]);
        // A head scrolled out of sight sideways leaves nothing to paint: the row shows its tail
        // as it was.
        if (headWidths[slot] > 0 && dirty[slot] == Change::None &&
            headWidths[slot] <= horizontalScrollBar()->value()) {
            now[slot].cut = m_shownRows[before].cut;
            continue;
        }
        dirty[slot] = headWidths[slot] > 0 && dirty[slot] == Change::None ? Change::Head : Change::Row;
    }
    // Rows and heads, neighbours of the same width joined in one rectangle.
    QVarLengthArray<QRect, 8> changed;
    const int left = -horizontalScrollBar()->value();
    for (qsizetype slot = 0; slot < places; ++slot) {
        if (dirty[slot] == Change::None)
            continue;
        const QRect row(0, int(slot) * m_lineHeight, viewport()->width(), m_lineHeight);
        QRect part = row;
        if (dirty[slot] == Change::Head) {
            part = QRect(left, row.top(), headWidths[slot], m_lineHeight) & row;
            if (m_keptHeads.isEmpty())
                m_keptHeads.fill(QRect(), places);
            m_keptHeads[slot] = part;
        }
        if (!changed.isEmpty() && changed.back().bottom() + 1 == part.top() &&
            changed.back().left() == part.left() && changed.back().right() == part.right())
            changed.back().setBottom(part.bottom());
        else if (!part.isEmpty())
            changed.append(part);
    }
    m_shownRows.swap(now);
    // Painted at once: the catch-up is the batch already, and a posted update would cost another
    // pass of the event loop and a wake-up of it.
    if (changed.size() == 1) {
        viewport()->repaint(changed.front());
    } else if (!changed.isEmpty()) {
        QRegion region;
        region.setRects(changed.constData(), int(changed.size()));
        viewport()->repaint(region);
    }
}

int TLogView::changedHeadWidth(const ShownRow &before, const ShownRow &now) const
{
    // Plain rows cut at the same place, with the same tail after heads of the same advance, the
    // one before drawn as pictures of its head and tail, the new head's ink inside its picture:
    // the tail stays where it is, and everything that differs lies within the head's picture,
    // from the left edge of the row.
    if (before.kind != RowKind::Plain || now.kind != RowKind::Plain || !before.cut)
        return 0;
    const qsizetype cut = headLength(now.text);
    if (cut == 0 || headLength(before.text) != cut ||
        QStringView(now.text).sliced(cut) != QStringView(before.text).sliced(cut))
        return 0;
    qreal advance = 0;
    qreal advanceBefore = 0;
    if (!headFits(QStringView(now.text).first(cut), &advance) ||
        !headFits(QStringView(before.text).first(cut), &advanceBefore) || advance != advanceBefore)
        return 0;
    return TextMargin + int(std::floor(advance));
}

TLogView::ShownRow TLogView::shownRow(qsizetype row, qint64 selFirst, qint64 selLast,
                                      const ShownRow *known) const
{
    ShownRow shown;
    if (row >= rowCount()) {
        shown.kind = RowKind::Empty;
        return shown;
    }
    const qint64 line = m_dropped + row - noteRows();
    shown.line = row < noteRows() ? -1 : line;
    // A line's text never changes.
    shown.text = known && known->kind != RowKind::Unknown && shown.line >= 0 && known->line == shown.line
                     ? known->text
                     : rowText(row);
    shown.kind = row < noteRows()                      ? RowKind::Note
                 : line >= selFirst && line <= selLast ? RowKind::Selected
                                                       : RowKind::Plain;
    return shown;
}

void TLogView::forgetShownRows()
{
    m_shownRows = QList<ShownRow>(rowsInSight());
    m_keptHeads.clear();
}

void TLogView::scrollContentsBy(int dx, int dy)
{
    if (m_catchingUp && !s_fullRepaint)
        return;
    // Moved by the user: the rows are painted again, and until then not known.
    forgetShownRows();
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
    // A row may be cut after its time of day, its head's advance taken as the sum of its
    // characters' (no shaping: a head changes every second, and laying out text costs more than
    // drawing it). That holds for a fixed-pitch font whose laid-out text moves the pen by the same.
    const QFontMetricsF metricsF(font());
    const QString probe = QStringLiteral("09:59:59 AM Code 0 on 23|_-+=#@%&*()[]{}<>/\\'\"?!,. ");
    qreal sum = 0;
    for (const QChar c : probe)
        sum += metricsF.horizontalAdvance(c);
    m_cutsFit = QFontInfo(font()).fixedPitch() && sum == metricsF.horizontalAdvance(probe);
    // A head is laid out glyph by glyph, from these.
    for (char16_t c = 0x20; c < 0x7F; ++c) {
        const QRectF ink = metricsF.boundingRect(QChar(c));
        m_headGlyphs[c - 0x20] = {metricsF.horizontalAdvance(QChar(c)), ink.right(), inkInRow(ink)};
    }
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
    const int maximum = int(qMin<qsizetype>(INT_MAX, qMax<qsizetype>(0, rows - fullRows)));
    {
        // The scroll area hears of a new range only to show or hide the bar, on the next pass of
        // the event loop: a range that goes on from one above zero to another, with the value
        // inside it, changes neither, and is set without telling anyone (while following, every
        // catch-up grows the range).
        const QSignalBlocker quiet(
            vertical->maximum() > 0 && maximum > 0 && vertical->value() <= maximum ? vertical : nullptr);
        vertical->setRange(0, maximum);
    }
    if (m_follow) {
        // While catching up nobody needs to hear of the move: the scroll area would only ask
        // the view to scroll its contents, which a catch-up paints itself, and the view knows it
        // follows. (Assistive tools still hear of it: the scroll bar tells them itself.)
        const QSignalBlocker quiet(m_catchingUp && !s_fullRepaint ? vertical : nullptr);
        vertical->setValue(vertical->maximum());
    }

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
    // device pixel (a whole scale and a whole offset: a row at 1.5 would start half-way into a
    // pixel), and on an opaque plain background, which the viewport then paints itself, only
    // where no picture (which brings its own) lands.
    const QTransform toDevice = painter.deviceTransform();
    const qreal pixelRatio = toDevice.m11();
    const QColor background = viewport()->palette().color(viewport()->backgroundRole());
    const bool ownBackground = viewport()->testAttribute(Qt::WA_OpaquePaintEvent);
    bool pictures = ownBackground && !s_fullRepaint && toDevice.type() <= QTransform::TxScale &&
                    toDevice.m22() == pixelRatio && pixelRatio >= 1 && pixelRatio == std::round(pixelRatio) &&
                    toDevice.dx() == std::round(toDevice.dx()) && toDevice.dy() == std::round(toDevice.dy());
    // A row whose glyphs reach past its top or bottom (an accent over a capital) is drawn over by
    // its neighbours and draws over them, as when every row is drawn in turn: then no row comes
    // from a picture, and the rows next to the area are drawn too, for what they reach into it.
    qsizetype from = first;
    qsizetype to = last;
    if (!s_fullRepaint) {
        const qsizetype above = qMax(top, first - 1);
        const qsizetype below =
            qMin(rowCount() - 1, qMin(last + 1, top + (viewport()->height() - 1) / m_lineHeight));
        for (qsizetype row = above; row <= below; ++row) {
            if (!inkStaysInRow(rowText(row))) {
                pictures = false;
                from = above;
                to = below;
                break;
            }
        }
    }
    if (ownBackground && !pictures)
        painter.fillRect(area, background);
    if (pictures)
        usePictureStyle({background, palette().color(QPalette::Text), pixelRatio});
    QVarLengthArray<qsizetype, 64> drawnCut; // rows drawn as pictures of their head and tail
    for (qsizetype row = from; row <= to; ++row) {
        const int y = int(row - top) * m_lineHeight;
        const qint64 line = m_dropped + row - noteRows();
        const bool plain = row >= noteRows() && !(line >= selFirst && line <= selLast);
        if (plain && pictures) {
            // The pictures start at the left edge or before it (scrolled sideways).
            int right = 0;
            const qsizetype slot = row - top;
            const bool tailKnown = slot < m_keptHeads.size() && !m_keptHeads[slot].isEmpty();
            bool cutDrawn = false;
            if (drawRowPictures(painter, rowText(row), x - TextMargin, y, area.right(), tailKnown, &right,
                                &cutDrawn)) {
                if (cutDrawn)
                    drawnCut.append(row);
                if (right <= area.right())
                    painter.fillRect(QRect(right, y, area.right() + 1 - right, m_lineHeight), background);
                continue;
            }
        }
        if (pictures)
            painter.fillRect(QRect(area.left(), y, area.width(), m_lineHeight), background);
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
    if (pictures) {
        const int below = int(last + 1 - top) * m_lineHeight;
        if (below <= area.bottom())
            painter.fillRect(QRect(area.left(), below, area.width(), area.bottom() + 1 - below), background);
    }

    // The rows painted whole show what they show now; a row painted in part is not known.
    if (horizontalScrollBar()->value() != m_shownColumn || m_shownRows.size() != rowsInSight()) {
        m_shownColumn = horizontalScrollBar()->value();
        forgetShownRows();
    }
    // The parts of rows the last catch-up found showing their new text already count as painted.
    const QRegion &region = event->region();
    const bool oneRect = region.rectCount() == 1;
    const auto painted = [&](const QRect &r) {
        return oneRect ? area.contains(r) : QRegion(r).subtracted(region).isEmpty();
    };
    const qsizetype lastSlot = qMin(m_shownRows.size() - 1, qsizetype(area.bottom() / m_lineHeight));
    for (qsizetype slot = qMax(0, area.top()) / m_lineHeight; slot <= lastSlot; ++slot) {
        const QRect rowRect =
            QRect(0, int(slot) * m_lineHeight, viewport()->width(), m_lineHeight) & viewport()->rect();
        // A row the last catch-up found showing its new text after its head is whole once its
        // head is painted.
        const bool whole = slot < m_keptHeads.size() && !m_keptHeads[slot].isEmpty()
                               ? painted(m_keptHeads[slot])
                               : painted(rowRect);
        m_shownRows[slot] = whole ? shownRow(top + slot, selFirst, selLast, &m_shownRows[slot]) : ShownRow();
        m_shownRows[slot].cut = whole && std::binary_search(drawnCut.cbegin(), drawnCut.cend(), top + slot);
    }
    m_keptHeads.clear();
}

bool TLogView::inkStaysInRow(const QString &text)
{
    // A row cut after its time of day has the ink of its head and its tail, the tail measured
    // once while it keeps coming: following, every new second brings a new text for every row.
    if (const qsizetype cut = headLength(text)) {
        return std::all_of(text.cbegin(), text.cbegin() + cut,
                           [this](QChar c) { return m_headGlyphs[c.unicode() - 0x20].inkInRow; }) &&
               measuredInkStaysInRow(m_tailInkInRow, text.sliced(cut));
    }
    return measuredInkStaysInRow(m_inkInRow, text);
}

bool TLogView::measuredInkStaysInRow(QHash<QString, bool> &measured, const QString &text)
{
    const auto known = measured.constFind(text);
    if (known != measured.cend())
        return *known;
    if (measured.size() >= LayoutCacheSize)
        measured.clear();
    const bool stays = inkInRow(QFontMetricsF(font()).boundingRect(text));
    measured.insert(text, stays);
    return stays;
}

bool TLogView::inkInRow(const QRectF &ink) const
{
    // The measured box reaches the font's own ascent and descent at least, which are a fraction
    // past the row's whole pixels; only glyphs going clearly further count.
    return ink.top() >= -(m_ascent + 0.5) && ink.bottom() <= m_lineHeight - m_ascent + 0.5;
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

void TLogView::usePictureStyle(const PictureStyle &style)
{
    // The window's active and inactive colours may differ, and so may the viewport's palette and
    // the view's: the pictures follow the colours of the paint at hand.
    if (style == m_pictureStyle)
        return;
    m_rowPictures.clear();
    m_headPictures.clear();
    m_lastHead = nullptr;
    m_headCells.clear();
    m_pictureStyle = style;
    m_rawFont = QRawFont::fromFont(font());
}

const QImage *TLogView::headCell(QChar c, qreal phase)
{
    // A character's glyph, drawn alone where the head's glyph run draws it, a fraction of a device
    // pixel into the pixel it starts in: the device pixels from that one to the one the next
    // character starts in. Kept only where the glyph leaves every other pixel to the background,
    // so that cells side by side are the run to the pixel.
    const int fraction = int(std::lround(phase * 64));
    HeadCell &cell = m_headCells[quint32(c.unicode()) << 8 | quint32(fraction)];
    if (cell.known)
        return cell.image.isNull() ? nullptr : &cell.image;
    cell.known = true;
    const qreal pixelRatio = m_pictureStyle.pixelRatio;
    const int width = int(std::floor(phase + m_headGlyphs[c.unicode() - 0x20].advance * pixelRatio));
    const QGlyphRun run = headGlyphRun(QString(c));
    if (run.isEmpty() || fraction >= 64)
        return nullptr;
    const int margin = m_charWidth; // room for ink past the cell, which rules the cell out
    QImage around(QSize(int((2 * margin) * pixelRatio) + width, int(m_lineHeight * pixelRatio)),
                  QImage::Format_RGB32);
    around.setDevicePixelRatio(pixelRatio);
    around.fill(m_pictureStyle.background);
    {
        QPainter painter(&around);
        painter.setFont(font());
        painter.setPen(m_pictureStyle.text);
        painter.drawGlyphRun(QPointF(margin + phase / pixelRatio, m_ascent), run);
    }
    const int inside = int(margin * pixelRatio);
    const QRgb background = m_pictureStyle.background.rgb() | 0xFF000000;
    for (int y = 0; y < around.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(around.constScanLine(y));
        for (int x = 0; x < around.width(); ++x) {
            if ((x < inside || x >= inside + width) && (line[x] | 0xFF000000) != background)
                return nullptr;
        }
    }
    cell.image = around.copy(inside, 0, width, around.height());
    return &cell.image;
}

QGlyphRun TLogView::headGlyphRun(const QString &head) const
{
    const QList<quint32> glyphs = m_rawFont.glyphIndexesForString(head);
    if (glyphs.size() != head.size() || glyphs.contains(0))
        return {};
    QList<QPointF> positions;
    positions.reserve(head.size());
    qreal pen = 0;
    for (const QChar c : head) {
        positions.append(QPointF(pen, 0));
        pen += m_headGlyphs[c.unicode() - 0x20].advance;
    }
    QGlyphRun run;
    run.setRawFont(m_rawFont);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    return run;
}

bool TLogView::composeHead(const QString &text, Picture *picture)
{
    // Where each character starts, in device pixels, as in the glyph run.
    const qreal pixelRatio = m_pictureStyle.pixelRatio;
    // The cells are held by value (shared, not copied): a cell made for a later character may
    // move the ones before it in their hash.
    QVarLengthArray<std::pair<int, QImage>, 24> cells;
    qreal pen = TextMargin;
    for (const QChar c : text) {
        const qreal at = pen * pixelRatio;
        const QImage *cell = headCell(c, at - std::floor(at));
        if (!cell)
            return false;
        cells.append({int(std::floor(at)), *cell});
        pen += m_headGlyphs[c.unicode() - 0x20].advance;
    }
    QImage image(QSize(picture->width, m_lineHeight) * pixelRatio, QImage::Format_RGB32);
    image.setDevicePixelRatio(pixelRatio);
    image.fill(m_pictureStyle.background);
    for (const auto &[x, cell] : cells) {
        const int width = qMin(cell.width(), image.width() - x);
        if (width <= 0)
            break;
        for (int y = 0; y < image.height(); ++y)
            std::memcpy(image.scanLine(y) + size_t(x) * 4, cell.constScanLine(y), size_t(width) * 4);
    }
    picture->image = image;
    return true;
}

qsizetype TLogView::headLength(const QString &text) const
{
    // The cut follows the first space of a short head, so that no glyph of either side reaches
    // across it (a fixed-pitch font keeps its glyphs inside their cells, a space has none).
    constexpr qsizetype MaxHead = 24;
    const qsizetype space = m_cutsFit ? text.indexOf(QLatin1Char(' ')) : -1;
    const auto printable = [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7F; };
    if (space > 0 && space + 1 < qMin(text.size(), MaxHead) &&
        std::all_of(text.cbegin(), text.cbegin() + space, printable))
        return space + 1;
    return 0;
}

bool TLogView::headFits(QStringView head, qreal *advance) const
{
    qreal pen = 0;
    qreal inkRight = 0;
    for (const QChar c : head) {
        const HeadGlyph &glyph = m_headGlyphs[c.unicode() - 0x20];
        inkRight = qMax(inkRight, pen + glyph.inkRight);
        pen += glyph.advance;
    }
    *advance = pen;
    return inkRight + 1 <= std::floor(pen);
}

bool TLogView::drawRowPictures(QPainter &painter, const QString &text, int left, int y, int areaRight,
                               bool tailKnown, int *right, bool *cutDrawn)
{
    *cutDrawn = false;
    if (const qsizetype cut = headLength(text)) {
        // The tail's glyphs go where the whole text puts them, to the 64th of a pixel the layout
        // works in: its picture starts on the pixel the head's advance ends in, and the text
        // that much into it.
        const Picture *head = rowPicture(Part::Head, text.first(cut));
        const Picture *tail = nullptr;
        // Only the head changed, most times a row is painted while following: then the tail is
        // the one drawn there before.
        if (head && head->fits && tailKnown && left + head->width > areaRight) {
            painter.drawImage(left, y, head->image);
            *right = areaRight + 1;
            *cutDrawn = true;
            return true;
        }
        if (head && head->fits)
            tail = rowPicture(Part::Tail, text.sliced(cut), head->advance - std::floor(head->advance));
        if (tail && tail->fits) {
            painter.drawImage(left, y, head->image);
            if (left + head->width <= areaRight)
                painter.drawImage(left + head->width, y, tail->image);
            *right = left + head->width + tail->width;
            *cutDrawn = true;
            return true;
        }
    }
    const Picture *whole = rowPicture(Part::Whole, text);
    if (!whole)
        return false;
    painter.drawImage(left, y, whole->image);
    *right = left + whole->width;
    return true;
}

const TLogView::Picture *TLogView::rowPicture(Part part, const QString &text, qreal offset)
{
    // The rows painted together mostly share their time of day.
    if (part == Part::Head && m_lastHead && text == m_lastHeadText)
        return m_lastHead;
    const PictureKey key{text, quint16(quint16(part) << 8 | quint16(std::lround(offset * 64)))};
    // Heads are the times of day: one comes each second and is of use during that second only.
    QCache<PictureKey, Picture> &cache = part == Part::Head ? m_headPictures : m_rowPictures;
    if (const Picture *picture = cache.object(key)) {
        if (part == Part::Head) {
            m_lastHeadText = text;
            m_lastHead = picture;
        }
        return picture;
    }
    // The glyphs may reach a little past their advance on either side: a margin each way but at
    // the cut, on the background the view fills around the row anyway.
    const QFontMetricsF metrics(font());
    auto picture = std::make_unique<Picture>();
    // A head (printable ASCII and a space) is laid out here character by character, with each
    // glyph's ink inside the head's last whole pixel: laying text out costs more than drawing it,
    // and a new head comes every second.
    if (part == Part::Head) {
        picture->fits = headFits(text, &picture->advance);
    } else {
        picture->advance = metrics.horizontalAdvance(text);
    }
    const qreal start = part == Part::Tail ? offset : TextMargin;
    picture->width = part == Part::Head ? TextMargin + int(std::floor(picture->advance))
                                        : int(std::ceil(start + picture->advance)) + TextMargin;
    if (picture->width > RowPictureMaxWidth)
        return nullptr;
    // The ink as measured may be off by a pixel where the glyphs land between pixels.
    if (part == Part::Tail)
        picture->fits = offset + metrics.boundingRect(text).left() >= 1;
    // A head comes each second: drawn from the pictures of its characters where they fit
    // together, else as its glyphs. (A head that does not fit is never drawn.)
    QGlyphRun headGlyphs;
    if (part == Part::Head && picture->fits && !composeHead(text, picture.get())) {
        headGlyphs = headGlyphRun(text);
        picture->fits = !headGlyphs.isEmpty();
    }
    // Drawn on one scratch image, kept with its paint engine, and copied out: a new image and
    // engine for each picture cost more than the drawing.
    if (picture->fits && picture->image.isNull()) {
        const qreal pixelRatio = m_pictureStyle.pixelRatio;
        const QSize scratchSize = QSize(RowPictureMaxWidth, m_lineHeight) * pixelRatio;
        if (m_scratch.size() != scratchSize) {
            m_scratch = QImage(scratchSize, QImage::Format_RGB32);
            m_scratch.setDevicePixelRatio(pixelRatio);
        }
        {
            QPainter painter(&m_scratch);
            painter.fillRect(QRect(0, 0, picture->width, m_lineHeight), m_pictureStyle.background);
            painter.setFont(font());
            painter.setPen(m_pictureStyle.text);
            if (part == Part::Head)
                painter.drawGlyphRun(QPointF(start, m_ascent), headGlyphs);
            else
                painter.drawText(QPointF(start, m_ascent), text);
        }
        picture->image =
            m_scratch.copy(QRect(QPoint(0, 0), QSize(picture->width, m_lineHeight) * pixelRatio));
    }
    const qsizetype bytes = picture->image.sizeInBytes();
    Picture *kept = picture.release();
    // QCache takes the picture, and deletes it at once when it is larger than the whole cache; a
    // new head may push out the one last used.
    if (part == Part::Head)
        m_lastHead = nullptr;
    if (!cache.insert(key, kept, part == Part::Head ? 1 : qMax<qsizetype>(1, bytes)))
        return nullptr;
    return kept;
}

void TLogView::updateBackgroundOwnership()
{
    // An opaque plain colour is filled by paintEvent (around the row pictures); anything else
    // (a texture, a gradient, a colour that lets the frame show through) by the widget as usual.
    const QBrush brush = viewport()->palette().brush(viewport()->backgroundRole());
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, brush.style() == Qt::SolidPattern && brush.isOpaque());
}

bool TLogView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        updateBackgroundOwnership();
    return QAbstractScrollArea::viewportEvent(event);
}

void TLogView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    forgetShownRows();
    updateScrollBars();
}

void TLogView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    forgetShownRows(); // what was painted before it was hidden is gone
    catchUp();         // nothing was taken in while hidden
}

void TLogView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_layouts.clear();
        m_inkInRow.clear();
        m_tailInkInRow.clear();
        m_rowPictures.clear();
        m_headPictures.clear();
        m_lastHead = nullptr;
        m_pictureStyle = {};
        updateMetrics();
        forgetShownRows();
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
