#pragma once

#include <QGraphicsObject>

struct RelayState;

// The arrow area inside the relay body. It turns about the middle of its right edge, which
// stands on the body centre; its rotation is the arrow's direction.
class TArrowItem final : public QGraphicsObject {
    Q_OBJECT

public:
    TArrowItem(const RelayState *state, QGraphicsItem *parent = nullptr);
    TArrowItem(const TArrowItem &) = delete;
    TArrowItem &operator=(const TArrowItem &) = delete;

    void setSize(QSizeF size);
    QSizeF size() const { return m_size; }

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

private:
    void DrawArrow(QPainter *canvas);

    const RelayState *m_state;
    QSizeF m_size;
};
