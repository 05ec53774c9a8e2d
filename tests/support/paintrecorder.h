#pragma once

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QList>
#include <QPaintEvent>
#include <QRegion>
#include <QScreen>
#include <QStringList>
#include <QWidget>

// Records every paint of a widget of one window while it lives: the widget, the nearest object
// name up its parents (for messages), and the region it paints. Widgets inside a graphics
// scene (a proxied editor) are painted as part of their view's own paint.
class PaintRecorder final : public QObject {
public:
    struct Paint {
        const QWidget *widget;
        QString name;
        QRegion region;
    };

    explicit PaintRecorder(QWidget *window)
        : m_window(window)
    {
        qApp->installEventFilter(this);
    }
    ~PaintRecorder() override { qApp->removeEventFilter(this); }
    PaintRecorder(const PaintRecorder &) = delete;
    PaintRecorder &operator=(const PaintRecorder &) = delete;

    QList<Paint> paints;

    // "TLogViewport (0,300 640x48), ...": each paint's name and the bounds of its region.
    QString describe() const
    {
        QStringList parts;
        for (const Paint &p : paints) {
            const QRect r = p.region.boundingRect();
            parts << QStringLiteral("%1 (%2,%3 %4x%5)")
                         .arg(p.name)
                         .arg(r.x())
                         .arg(r.y())
                         .arg(r.width())
                         .arg(r.height());
        }
        return parts.join(QStringLiteral(", "));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget *>(watched)->window() == m_window) {
            const QObject *named = watched;
            while (named && named->objectName().isEmpty())
                named = named->parent();
            paints.append(
                {static_cast<QWidget *>(watched),
                 named ? named->objectName() : QString::fromLatin1(watched->metaObject()->className()),
                 static_cast<QPaintEvent *>(event)->region()});
        }
        return false;
    }

private:
    QWidget *m_window;
};

// What the screen shows of widget: its area in its window's backing store, as the partial repaints
// left it (QWidget::grab() would paint the widget again from scratch).
inline QImage shownOnScreen(const QWidget *widget)
{
    const QWidget *window = widget->window();
    const QPoint at = widget->mapTo(window, QPoint(0, 0));
    return window->screen()
        ->grabWindow(window->winId(), at.x(), at.y(), widget->width(), widget->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}
