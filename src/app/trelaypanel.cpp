#include "app/trelaypanel.h"

#include <QGraphicsItem>
#include <QMouseEvent>

TRelayPanel::TRelayPanel(QWidget *parent)
    : QGraphicsView(parent)
{
    setScene(new QGraphicsScene(this));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    setBackgroundBrush(Qt::white);
    setMouseTracking(true);
    setSceneRect(0, 0, 1093, 427);
}

void TRelayPanel::anchorBottomLeft(QGraphicsItem *item)
{
    m_anchors.append({item, false, QPointF(item->x(), sceneRect().height() - item->y())});
}

void TRelayPanel::anchorBottomRight(QGraphicsItem *item)
{
    m_anchors.append(
        {item, true, QPointF(sceneRect().width() - item->x(), sceneRect().height() - item->y())});
}

void TRelayPanel::resizeEvent(QResizeEvent *event)
{
    QGraphicsView::resizeEvent(event);
    const QSize size = viewport()->size();
    setSceneRect(0, 0, size.width(), size.height());
    for (const Anchor &a : std::as_const(m_anchors)) {
        const qreal x = a.right ? size.width() - a.distance.x() : a.distance.x();
        a.item->setPos(x, size.height() - a.distance.y());
    }
}

bool TRelayPanel::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Leave)
        emit panelMouseLeave();
    return QGraphicsView::viewportEvent(event);
}

bool TRelayPanel::itemTakesPress(QPoint viewportPos) const
{
    const QList<QGraphicsItem *> hits = items(viewportPos);
    for (const QGraphicsItem *item : hits) {
        if (item->isVisible() && item->isEnabled() && item->acceptedMouseButtons() != Qt::NoButton)
            return true;
    }
    return false;
}

void TRelayPanel::mousePressEvent(QMouseEvent *event)
{
    m_buttonDown = true;
    m_panelPress = !itemTakesPress(event->position().toPoint());
    if (m_panelPress) {
        emit panelMouseDown(event->button(), event->position());
        event->accept();
        return;
    }
    QGraphicsView::mousePressEvent(event);
}

// The window system delivers the second press of a double-click as a press followed by a
// double-click event; some senders deliver the double-click event alone. On the panel itself the
// double-click is a press when no press came for it, so every press selects exactly once and the
// release that follows ends an edit as a click does.
void TRelayPanel::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (!m_buttonDown && !itemTakesPress(event->position().toPoint())) {
        mousePressEvent(event);
        return;
    }
    if (!m_panelPress)
        QGraphicsView::mouseDoubleClickEvent(event);
}

void TRelayPanel::mouseMoveEvent(QMouseEvent *event)
{
    // Also over an item (a label, the error panel): the pin marks follow the pointer wherever it
    // is, so a mark never outlives the pointer's stay on its pin.
    emit panelMouseMove(event->position());
    QGraphicsView::mouseMoveEvent(event);
}

void TRelayPanel::mouseReleaseEvent(QMouseEvent *event)
{
    m_buttonDown = event->buttons() != Qt::NoButton;
    if (m_panelPress) {
        m_panelPress = false;
        // A click is the left button's, as on the header; other buttons only press (select a pin).
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            emit panelClick();
        event->accept();
        return;
    }
    QGraphicsView::mouseReleaseEvent(event);
}
