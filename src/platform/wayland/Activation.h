#pragma once

class QWindow;

namespace platform::wayland {

// Asks the compositor to bring `window` to the front and give it the focus, with an
// activation token of the program's own (xdg-activation-v1), for when Qt has none:
// neither one the tray host handed over (XDG_ACTIVATION_TOKEN) nor the last input
// of a window of ours that has the focus. Compositors that check where a token
// comes from may only mark the window as wanting attention. False where the
// compositor offers no activation or the window is not shown.
bool RequestActivation(QWindow* window);

}  // namespace platform::wayland
