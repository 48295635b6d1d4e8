#pragma once

class QEvent;
class QObject;

namespace ui {

// While a handler blocks the loop (the upload), the user's clicks and keys wait
// and are handled after it returns, when the window they were aimed at may have
// been hidden. Such input is dropped: nothing of the program relies on input
// reaching a hidden window, and a click on a window that has gone would act a
// second time or open a dialog over nothing.
//
// Drops `event` on its way to `receiver` when it is user input for a window, or
// a widget on one, whose top-level window is hidden now; returns whether it did.
// A button release or the end of a touch still enters Qt's widget layer, which
// forgets there the widget the press went to, and is dropped on the way to that
// widget; a push button that took the press is let up without a click.
bool DropStaleInput(QObject* receiver, QEvent* event);

}  // namespace ui
