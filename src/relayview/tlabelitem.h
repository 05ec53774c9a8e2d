#pragma once

#include <QFont>
#include <QGraphicsObject>
#include <QString>

// A text label of a relay diagram: a box of a given size whose text is drawn as plain text with
// the given alignment, bold, optionally turned about its bottom-left corner. It takes clicks.
//
// The label keeps its whole text, however long, but paints only what the box can show: a text
// wider than the box ends in "…". A paint lays out a few hundred characters at most, so a label of
// twenty million characters costs what a short one does.
class TLabelItem final : public QGraphicsObject {
    Q_OBJECT

public:
    TLabelItem(const QString &name, QSizeF size, int alignment, QGraphicsItem *parent = nullptr);
    TLabelItem(const TLabelItem &) = delete;
    TLabelItem &operator=(const TLabelItem &) = delete;

    QString text() const { return m_text; }
    void setText(const QString &text);
    QSizeF size() const { return m_size; }
    int alignment() const { return m_alignment; }
    QFont font() const { return m_font; }
    // What a paint draws: the text, or as much of its start as fits the box followed by "…".
    QString shownText() const;

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

signals:
    void clicked(TLabelItem *label);

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;

private:
    QString m_text;
    QSizeF m_size;
    int m_alignment;
    QFont m_font;
    mutable QString m_shown; // shownText(), made on first use after a change of the text
    mutable bool m_shownValid = false;
};
