/*
 * Paints the logo with fixed pixel coordinates into a new pixmap; a QGuiApplication must exist
 * first, as pixmaps and fonts need it.
 */
#include "app/logo.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>

QPixmap makeLogoPixmap()
{
    QPixmap pixmap(291, 76);
    // A new pixmap's content is undefined until it is filled.
    pixmap.fill(Qt::white);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);

    // A stylised coax switch: a ring with four throws, then the maker's name.
    QLinearGradient ring(0, 8, 0, 68);
    ring.setColorAt(0, QColor(0xFF, 0xFF, 0xFF));
    ring.setColorAt(1, QColor(0xB0, 0xC4, 0xDE));
    p.setBrush(ring);
    p.setPen(QPen(QColor(0x1F, 0x3A, 0x5F), 3));
    p.drawEllipse(QRectF(10, 10, 56, 56));
    p.setPen(QPen(QColor(0x00, 0x80, 0x00), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(38, 38), QPointF(20, 38));
    p.setPen(QPen(QColor(0x1F, 0x3A, 0x5F), 2));
    // The throws lie 20 from the ring's centre (38, 38), inside its radius of 28. Drawn after the
    // green line, the left one covers its end; the gradient brush still fills them.
    for (const QPointF &c : {QPointF(18, 38), QPointF(58, 38), QPointF(38, 18), QPointF(38, 58)})
        p.drawEllipse(c, 3, 3);

    QFont title(QStringLiteral("Sans Serif"));
    // Sized in pixels, not points, so the text fits its rectangle at any screen resolution.
    title.setPixelSize(30);
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(0x1F, 0x3A, 0x5F));
    p.drawText(QRectF(78, 6, 210, 38), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("ORVANE"));
    QFont sub(QStringLiteral("Sans Serif"));
    sub.setPixelSize(13);
    p.setFont(sub);
    p.setPen(QColor(0x40, 0x40, 0x40));
    p.drawText(QRectF(80, 44, 210, 24), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("TQM540 RF Switch Unit"));
    return pixmap;
}
