#include "LostDisplay.h"

#include <dlfcn.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <cstdlib>

#include "Xcb.h"

namespace platform::x11 {

namespace {

bool looping = false;
xcb_connection_t* display = nullptr;  // Qt's, meanwhile

// The X server going away at the end of a session is an ordinary end of the
// program, though Qt exits with 1 then; every other exit keeps its code.
void EndedWithDisplay() {
    if (looping && display && xcb_connection_has_error(display)) ::_exit(0);
}

// Xlib, which Qt's X support loads, exits with 1 on a lost display from whichever
// thread notices first, racing Qt's own exit on another: end with 0 right there.
int LostDisplay(void*) {
    if (looping) ::_exit(0);
    return 0;
}

void HandleXlibsLostDisplay() {
    using Handler = int (*)(void*);
    using SetHandler = Handler (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(::dlsym(RTLD_DEFAULT, "XSetIOErrorHandler")))
        set(LostDisplay);
}

}  // namespace

void EndWithZeroOnLostDisplay(bool on) {
    static bool registered = false;
    if (!registered) registered = std::atexit(EndedWithDisplay) == 0;
    display = on ? QtConnection() : nullptr;
    if (display) HandleXlibsLostDisplay();
    looping = on;
}

}  // namespace platform::x11
