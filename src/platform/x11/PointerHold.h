#pragma once

class QWidget;

namespace platform::x11 {

// A press made while `window` waits to be shown (it reads the screen first) would go
// to whatever lies under the pointer, and the drag begun with it would be lost to
// the window: the pointer is held from now until the window is on the screen, and
// what the buttons and the pointer did meanwhile reaches the window as if done on
// it. The release of a button held since before goes nowhere, as it would have.
void HoldPointerUntilShown(QWidget* window);

}  // namespace platform::x11
