#pragma once
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ClipboardOwner.h"
#include "Grabber.h"
#include "Screen.h"
#include "ScreenAsSeen.h"
#include "WindowSystem.h"

namespace platform {

// What the process environment holds for a name, or nothing.
using Environment = std::function<std::optional<std::string>(const char*)>;
std::optional<std::string> ProcessEnvironment(const char* name);

// The desktop session is a Wayland one: a compositor's socket is named, or the
// session says so itself.
bool WaylandSession(const Environment& env);
// One of the folders holds Qt's Wayland platform plugin.
bool HasWaylandPlatform(const QStringList& platformFolders);
// Where Qt looks for its platform plugins; also before the application object.
QStringList PlatformFolders();

// Before the application object: in a Wayland session Qt takes its Wayland
// platform, never the X11 one through XWayland (whose screen reads back black),
// unless the user named a platform. Empty when the program can go on, else why it
// cannot start.
std::string ChooseQtPlatform(const Environment& env, const QStringList& platformFolders);

// The session the program runs in: all that differs between an X server, a Wayland
// compositor and Qt alone, picked once at start-up. Nothing else asks which it is.
struct Session {
    std::unique_ptr<Screen> screen;             // monitors, pixels, the screen at rest
    std::unique_ptr<WindowSystem> windows;      // how our windows meet the window system
    std::unique_ptr<ClipboardOwner> clipboard;  // our hold on the clipboard
    // What the last overlay showed, for the cut.
    std::unique_ptr<ScreenAsSeen> seen = std::make_unique<ScreenAsSeen>();
};

// Picks the session from the platform Qt runs on: X11, Wayland, or Qt's own
// screens (the headless tests); once the application object exists.
void LoadSession();
// Puts another session in place (a test's).
void LoadSession(Session session);
// The session's ways; picked as LoadSession does when none was loaded yet.
const Session& CurrentSession();

}  // namespace platform
