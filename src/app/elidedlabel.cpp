/*
 * Lays out, measures and paints plain text within the label's width. shownLines() splits and cuts
 * the text for a given width; isElided(), shownTextRect() and paintEvent() all pass it the
 * contents width, so tool tip, rectangle and painting agree. Nothing is cached: each call follows
 * the present text, font and size. The size hints measure the whole text instead.
 */
#include "app/elidedlabel.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QToolTip>

#include <cmath>

// A maxLines below 1 counts as 1; with 0 the wrapping loop would never reach its last line and
// never cut.
ElidedLabel::ElidedLabel(QWidget *parent, int maxLines, Qt::TextElideMode mode)
    : QLabel(parent)
    , m_maxLines(std::max(maxLines, 1))
    , m_mode(mode)
{
    setTextFormat(Qt::PlainText);
}

void ElidedLabel::setKeptWidth(int pixels)
{
    m_keptWidth = pixels;
    // Layouts cache size hints, so the new minimum must be announced to take effect.
    updateGeometry();
}

QStringList ElidedLabel::shownLines(int width, bool *elided) const
{
    const QString full = text();
    const QFontMetrics fm = fontMetrics();
    QStringList lines;
    bool cut = false;
    if (m_maxLines == 1) {
        lines << fm.elidedText(full, m_mode, width);
        cut = lines.first() != full;
    } else {
        QTextLayout layout(full, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            // With maxLines 2 the first line is appended below; at the second, lines.size() + 1 is
            // 2 and the loop ends. Text that needs fewer lines never gets here and stays uncut.
            if (lines.size() + 1 == m_maxLines) {
                // The last line shown takes the rest of the text, cut at its end.
                const QString rest = full.mid(line.textStart());
                lines << fm.elidedText(rest, Qt::ElideRight, width);
                cut = lines.last() != rest;
                break;
            }
            // The space at the break belongs to this line and would shift centred or right-aligned
            // text.
            lines << full.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
    }
    if (elided)
        *elided = cut;
    return lines;
}

bool ElidedLabel::isElided() const
{
    bool elided = false;
    shownLines(contentsRect().width(), &elided);
    return elided;
}

QRect ElidedLabel::shownTextRect() const
{
    const QFontMetrics fm = fontMetrics();
    const QRect area = contentsRect();
    const QStringList lines = shownLines(area.width());
    int width = 0;
    for (const QString &line : lines)
        width = std::max(width, fm.horizontalAdvance(line));
    // Two lines with a spacing of 17 and a height of 16 make 17 + 16 = 33.
    const QSize size(std::min(width, area.width()), int(lines.size() - 1) * fm.lineSpacing() + fm.height());
    return QStyle::alignedRect(layoutDirection(), alignment(), size, area);
}

int ElidedLabel::textWidth() const
{
    // Rounded up: a text is cut when its exact width passes the width it is given.
    return int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text())));
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    const QSize frame = size() - contentsRect().size();
    return QSize(textWidth(), m_maxLines * fm.lineSpacing()) + frame;
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    const QSize frame = size() - contentsRect().size();
    // With 240 kept, a text 100 wide asks for 100 and one 600 wide for 240; with 0 kept, a long
    // text asks for the width of "…".
    const int kept = std::min(textWidth(), std::max(m_keptWidth, fm.horizontalAdvance(QStringLiteral("…"))));
    return QSize(kept, fm.height()) + frame;
}

bool ElidedLabel::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip && isElided()) {
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), text(), this);
        return true;
    }
    return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    drawFrame(&p);
    const QFontMetrics fm = fontMetrics();
    const QRect area = shownTextRect();
    const QStringList lines = shownLines(contentsRect().width());
    const Qt::Alignment horizontal = alignment() & Qt::AlignHorizontal_Mask;
    int y = area.top();
    for (const QString &line : lines) {
        const QRect lineRect(area.left(), y, area.width(), fm.height());
        // No mnemonic flag is passed, so an '&' in a path is drawn as it stands.
        style()->drawItemText(&p, lineRect, int(horizontal | Qt::AlignVCenter), palette(), isEnabled(), line,
                              foregroundRole());
        y += fm.lineSpacing();
    }
}
