#include "windows/tlogscrollbar.h"

#include <QStyle>
#include <QStyleOptionSlider>

#include <utility>

TLogScrollBar::TLogScrollBar(Qt::Orientation orientation, QWidget *parent)
    : QScrollBar(orientation, parent)
{
}

TLogScrollBar::Shown TLogScrollBar::shown() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
            value() == minimum(), value() == maximum()};
}

void TLogScrollBar::sliderChange(SliderChange change)
{
    // A change of orientation, or one while the handle is dragged, repaints as usual.
    if (s_fullRepaint || isSliderDown() || change == SliderOrientationChange) {
        m_shown = shown();
        QScrollBar::sliderChange(change);
        return;
    }
    if (m_hold == 0)
        repaintIfMoved();
    else
        m_changedWhileHeld = true;
}

void TLogScrollBar::paintEvent(QPaintEvent *event)
{
    // A paint for a reason of its own (shown, resized, restyled) shows the state as it is now:
    // a later change back to the state last asked for must still repaint.
    m_shown = shown();
    QScrollBar::paintEvent(event);
}

void TLogScrollBar::releaseRepaints()
{
    if (--m_hold == 0 && std::exchange(m_changedWhileHeld, false))
        repaintIfMoved();
}

void TLogScrollBar::repaintIfMoved()
{
    const Shown now = shown();
    if (now == m_shown)
        return;
    m_shown = now;
    update();
}
