/*
 * A single-line bold text item that reports a click when the left button is pressed and released
 * on it.
 */
#include "relay/tlabelitem.h"

#include <QApplication>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>

TLabelItem::TLabelItem(const QString &name, QSizeF size, int alignment, QGraphicsItem *parent)
    : QGraphicsObject(parent)
    , m_size(size)
    , m_alignment(alignment)
    , m_font(QApplication::font())
{
    setObjectName(name);
    m_font.setBold(true);
    setAcceptedMouseButtons(Qt::LeftButton);
}

void TLabelItem::setText(const QString &text)
{
    // Unchanged text costs no repaint, so callers may set every label freely.
    if (text == m_text)
        return;
    m_text = text;
    update();
}

QRectF TLabelItem::boundingRect() const
{
    return {QPointF(0, 0), m_size};
}

void TLabelItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    painter->setFont(m_font);
    painter->setPen(Qt::black);
    // QPainter::drawText with a QString never interprets markup: "<b>x</b>" shows as typed.
    painter->drawText(boundingRect(), m_alignment | Qt::TextSingleLine, m_text);
}

void TLabelItem::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    // Accepting the press makes this item the mouse grabber; otherwise the release would not
    // arrive here.
    event->accept();
}

void TLabelItem::mouseReleaseEvent(QGraphicsSceneMouseEvent *event)
{
    // The grab also delivers releases made outside the label, which do not count as clicks. pos()
    // is in item coordinates, so the test holds for turned labels.
    if (boundingRect().contains(event->pos()))
        emit clicked(this);
}
