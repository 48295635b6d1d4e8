#pragma once
#include <chrono>

namespace ui {

// How long start-up waits for a notification area: started with the session, the
// program may be up before the panel that holds the tray.
constexpr std::chrono::seconds TrayHostWait{30};

// Whether the desktop has a notification area to take the tray icon, an XEmbed
// tray manager or a StatusNotifier host, waiting up to `bound` for one to appear.
// Returns at once when one is there. The wait sleeps in an event loop that wakes
// when a host may have come; it ends early, with false, when the application is
// asked to end meanwhile.
bool WaitForTrayHost(std::chrono::milliseconds bound);

}  // namespace ui
