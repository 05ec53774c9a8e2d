#include "windows/tlogscrollbar.h"

#include <QStyle>
#include <QStyleOptionSlider>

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
}

void TLogScrollBar::releaseRepaints()
{
    if (--m_hold == 0)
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
