/*
 * Installed as an event filter, redirects a wheel turn over a value widget to the nearest
 * enclosing scroll area, sending its viewport a rebuilt event and consuming the original.
 */
#include "tabs/wheel_blocker.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QPointingDevice>
#include <QSlider>
#include <QWheelEvent>

namespace HalvaneLauncher {

WheelBlocker::~WheelBlocker() = default;

bool WheelBlocker::eventFilter(QObject* watched, QEvent* event)
{
    auto* widget = qobject_cast<QWidget*>(watched);
    const bool valueWidget = qobject_cast<QSlider*>(watched) || qobject_cast<QAbstractSpinBox*>(watched) ||
                             qobject_cast<QComboBox*>(watched);
    if (event->type() != QEvent::Wheel || !widget || !valueWidget)
        return QObject::eventFilter(watched, event);

    QAbstractScrollArea* area = nullptr;
    for (QWidget* w = widget->parentWidget(); w && !area; w = w->parentWidget())
        area = qobject_cast<QAbstractScrollArea*>(w);
    // Returning true keeps the widget from seeing the wheel, while ignore() leaves the event
    // unaccepted so that Qt can still offer it to the parent.
    if (!area) {
        event->ignore();
        return true;
    }

    auto* wheel = static_cast<QWheelEvent*>(event);
    QWidget* viewport = area->viewport();
    const QPointF global = wheel->globalPosition();
    // The copy needs its position in the viewport's coordinates; the original's is relative to the
    // value widget.
    const QPointF local = viewport->mapFromGlobal(global.toPoint());
    QWheelEvent forwarded(local, global, wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(),
                          wheel->modifiers(), wheel->phase(), wheel->inverted(), wheel->source(),
                          QPointingDevice::primaryPointingDevice());
    QApplication::sendEvent(viewport, &forwarded);
    // Left unaccepted, the original would also travel up the parents and could scroll the page
    // twice.
    event->accept();
    return true;
}

WheelBlocker* SharedWheelBlocker()
{
    static WheelBlocker* const instance = new WheelBlocker;
    return instance;
}

} // namespace HalvaneLauncher
