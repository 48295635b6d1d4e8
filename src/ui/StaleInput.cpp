#include "StaleInput.h"

#include <QAbstractButton>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace ui {

namespace {

bool IsUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::NonClientAreaMouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::InputMethod:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::NativeGesture:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
    }
}

// Qt's widget layer notes the widget a press or a touch went to, and routes the
// rest of it there until the release; a release it never saw would leave that
// note behind, and later input for other windows would go to the hidden widget.
bool EndsAPress(QEvent::Type type) {
    return type == QEvent::MouseButtonRelease || type == QEvent::TouchEnd || type == QEvent::TabletRelease;
}

bool Shown(const QWindow* window) {
    for (; window; window = window->parent())
        if (!window->isVisible()) return false;
    return true;
}

bool IsStale(const QObject* receiver, const QEvent* event) {
    if (!IsUserInput(event->type())) return false;
    if (receiver->isWidgetType()) return !static_cast<const QWidget*>(receiver)->window()->isVisible();
    if (!receiver->isWindowType() || Shown(static_cast<const QWindow*>(receiver))) return false;
    // The end of a press goes on from a widget's platform window (Qt's
    // QWidgetWindow) into the widget layer, and is dropped there.
    return !(EndsAPress(event->type()) && receiver->inherits("QWidgetWindow"));
}

}  // namespace

bool DropStaleInput(QObject* receiver, QEvent* event) {
    if (!IsStale(receiver, event)) return false;
    // Losing the focus as its window goes lets a button up; one without the focus
    // would stay down, and show so when its window comes back.
    if (auto* button = qobject_cast<QAbstractButton*>(receiver);
        button && event->type() == QEvent::MouseButtonRelease)
        button->setDown(false);
    return true;
}

}  // namespace ui
