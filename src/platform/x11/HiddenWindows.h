#pragma once

namespace platform::x11 {

// From now on, a top-level window of ours that Qt has hidden stays hidden, whatever
// a window manager that gets to its showing only later does with it (see
// HiddenWindows.cpp).
void KeepHiddenWindowsHidden();

}  // namespace platform::x11
