#include "relayview/tarrowitem.h"

#include "relay/relayfigure.h"
#include "relay/relaystate.h"

#include <QPainter>
#include <QPolygonF>

TArrowItem::TArrowItem(const RelayState *state, QGraphicsItem *parent)
    : QGraphicsObject(parent)
    , m_state(state)
{
    setAcceptedMouseButtons(Qt::NoButton);
}

void TArrowItem::setSize(QSizeF size)
{
    prepareGeometryChange();
    m_size = size;
    setTransformOriginPoint(size.width(), size.height() / 2);
}

QRectF TArrowItem::boundingRect() const
{
    return {QPointF(0, 0), m_size};
}

void TArrowItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    DrawArrow(painter);
}

// Drawn unturned, pointing left; the item's rotation about the middle of its right edge turns it.
void TArrowItem::DrawArrow(QPainter *canvas)
{
    canvas->save();
    canvas->setRenderHint(QPainter::Antialiasing);
    // Green only once the readback has confirmed the selection.
    canvas->setBrush(QColor::fromRgba(m_state->bReadbackCorrectly ? 0xFF008000 : 0xFF8B0000));
    canvas->setPen(Qt::NoPen);
    QPolygonF polygon;
    for (const TPointF &p : arrowPolygon(float(m_size.width()), float(m_size.height())))
        polygon << QPointF(p.X, p.Y);
    canvas->drawPolygon(polygon);
    canvas->restore();
}
