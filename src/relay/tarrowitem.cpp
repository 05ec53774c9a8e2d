/*
 * Scene item for the arrow area, which takes no mouse buttons and turns about the middle of its
 * right edge.
 */
#include "relay/tarrowitem.h"

#include "relay/relaystate.h"

#include <QPainter>

TArrowItem::TArrowItem(const RelayState *state, QGraphicsItem *parent)
    : QGraphicsObject(parent)
    , m_state(state)
{
    setAcceptedMouseButtons(Qt::NoButton);
}

void TArrowItem::setSize(QSizeF size)
{
    // Must precede the new size, while boundingRect() still returns the old one.
    prepareGeometryChange();
    m_size = size;
    setTransformOriginPoint(size.width(), size.height() / 2);
}

QRectF TArrowItem::boundingRect() const
{
    return {QPointF(0, 0), m_size};
}

void TArrowItem::paint(QPainter *, const QStyleOptionGraphicsItem *, QWidget *)
{
}
