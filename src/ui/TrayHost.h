#pragma once
#include <chrono>
#include <functional>
#include <memory>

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

// Which kinds of notification area the desktop has now, with news when one comes
// or goes.
class TrayHosts {
public:
    explicit TrayHosts(std::function<void()> news);
    ~TrayHosts();
    TrayHosts(const TrayHosts&) = delete;
    TrayHosts& operator=(const TrayHosts&) = delete;

    // The XEmbed tray's window, 0 for none: a new one is another tray.
    unsigned XEmbed() const;
    bool StatusNotifier() const;

private:
    struct Watches;
    std::unique_ptr<Watches> watches_;
};

}  // namespace ui
