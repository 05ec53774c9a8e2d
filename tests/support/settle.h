#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTest>

// Waits until every event posted so far has been delivered, the windows' pending paint requests
// among them: an event posted now at the lowest priority arrives after all of them. A test that
// calls it checks QTest::currentTestFailed() or simply goes on: a failure is recorded.
inline void settlePostedEvents()
{
    class Marker final : public QObject {
    public:
        bool delivered = false;

    protected:
        bool event(QEvent *event) override
        {
            if (event->type() != QEvent::User)
                return QObject::event(event);
            delivered = true;
            return true;
        }
    };
    Marker marker;
    QCoreApplication::postEvent(&marker, new QEvent(QEvent::User), int(Qt::LowEventPriority) - 1);
    QTRY_VERIFY(marker.delivered);
}
