#pragma once

#include <QGraphicsView>

class QGraphicsPixmapItem;
class QGraphicsProxyWidget;

// The relay panel: a view whose scene coordinates are its viewport's pixels (origin top-left,
// no scrolling). Presses and clicks that no item takes (the frames take none) are the panel's own
// and are reported by the signals, in panel coordinates, as is every move and the pointer's leave.
class TRelayPanel final : public QGraphicsView {
    Q_OBJECT

public:
    explicit TRelayPanel(QWidget *parent = nullptr);
    TRelayPanel(const TRelayPanel &) = delete;
    TRelayPanel &operator=(const TRelayPanel &) = delete;

    // Items that keep their distance to the panel's bottom-left and bottom-right corners.
    void anchorBottomLeft(QGraphicsItem *item);
    void anchorBottomRight(QGraphicsItem *item);

signals:
    void panelMouseDown(Qt::MouseButton button, QPointF pos);
    void panelMouseMove(QPointF pos);
    // The pointer left the panel, however fast it went: the last move seen may lie on a pin.
    void panelMouseLeave();
    void panelClick();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool itemTakesPress(QPoint viewportPos) const;

    struct Anchor {
        QGraphicsItem *item;
        bool right;
        QPointF distance; // from the panel's bottom-left or bottom-right corner
    };
    QList<Anchor> m_anchors;
    bool m_panelPress = false;
    bool m_buttonDown = false; // a press came that no release has ended yet
};
