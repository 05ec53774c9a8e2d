#include "relayview/tlabelitem.h"

#include <QApplication>
#include <QFontMetricsF>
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
    if (text == m_text)
        return;
    m_text = text;
    m_shownValid = false;
    update();
}

QString TLabelItem::shownText() const
{
    if (m_shownValid)
        return m_shown;
    // No glyph of the font is narrower than a pixel or so, and the widest box is 169 wide: the
    // first 2 * width + 16 characters always fill the box when they are printable. Only they are
    // measured; the rest could never show.
    const qsizetype cap = 2 * qsizetype(m_size.width()) + 16;
    QString head = m_text.size() > cap ? m_text.first(cap) : m_text;
    if (head.size() < m_text.size()) {
        if (head.back().isHighSurrogate())
            head.chop(1);
        // Cut here, the text goes on: it ends in "…" even when the head itself would fit.
        head += QChar(0x2026);
    }
    m_shown = QFontMetricsF(m_font).elidedText(head, Qt::ElideRight, m_size.width(), Qt::TextSingleLine);
    m_shownValid = true;
    return m_shown;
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
    painter->drawText(boundingRect(), m_alignment | Qt::TextSingleLine, shownText());
}

void TLabelItem::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    event->accept();
}

void TLabelItem::mouseReleaseEvent(QGraphicsSceneMouseEvent *event)
{
    if (boundingRect().contains(event->pos()))
        emit clicked(this);
}
