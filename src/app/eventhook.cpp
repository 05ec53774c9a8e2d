/*
 * Passes the watched object's events to a stored function through a Qt event filter.
 */
#include "app/eventhook.h"

EventHook::EventHook(QObject *watched, Handler handler)
    : QObject(watched)
    , m_watched(watched)
    , m_handler(std::move(handler))
{
}

EventHook *EventHook::install(QObject *watched, Handler handler)
{
    auto *hook = new EventHook(watched, std::move(handler));
    // Qt calls the filter installed last first, so an event it consumes never reaches earlier
    // hooks.
    watched->installEventFilter(hook);
    return hook;
}

bool EventHook::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watched)
        return m_handler(event);
    return QObject::eventFilter(watched, event);
}
