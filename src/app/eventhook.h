#pragma once

#include <QObject>

#include <functional>

class QEvent;

// Hands every event of one object to a function before the object sees it; the function returns
// true to consume the event. The window watches its child widgets (the editor's keys, the header's
// clicks) and its own activation this way, each feature with its own hook rather than one shared
// eventFilter that every feature would have to extend.
class EventHook final : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<bool(QEvent *)>;

    // The hook is a child of the watched object and ends with it.
    static EventHook *install(QObject *watched, Handler handler);

    EventHook(const EventHook &) = delete;
    EventHook &operator=(const EventHook &) = delete;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    EventHook(QObject *watched, Handler handler);

    QObject *m_watched;
    Handler m_handler;
};
