#pragma once

class QEvent;
class QObject;

namespace ui {

// While a handler blocks the loop (the upload), the user's clicks and keys wait
// and are handled after it returns, when the window they were aimed at may have
// been hidden. Such input is dropped: nothing of the program relies on input
// reaching a hidden window, and a click on a window that has gone would act
// twice or open a dialog over nothing.
//
// Whether the application object drops `event` on its way to `receiver`: user
// input for a window, or a widget on one, whose top-level window is hidden now.
// A button release or the end of a touch still enters Qt's widget layer, which
// forgets there the widget a press went to, and is dropped on the way to that
// widget.
bool IsStaleInput(const QObject* receiver, const QEvent* event);

}  // namespace ui
