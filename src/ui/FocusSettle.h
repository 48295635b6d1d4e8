#pragma once
#include <QObject>
#include <functional>

namespace ui {

// Qt hears that the input focus has left our windows a moment after the X
// server moved it (it waits about 100 ms for a focus-in that may follow), and
// then closes every open popup. A popup opened in between vanishes at once.
// Runs `then` once Qt's view has caught up with the server's, at once when it
// has; a wait that sees no news ends after a bound. Nothing runs if `context`
// is gone by then.
void WhenFocusSettled(QObject* context, std::function<void()> then);

}  // namespace ui
