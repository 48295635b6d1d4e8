#pragma once

namespace platform::wayland {

// GNOME's Activities overview shows every window as a thumbnail in it, the overlay's
// too, and the desktop's picture is of the overview. GNOME 43 lets any program close
// it (org.gnome.Shell's OverviewActive): done before the picture is taken, waiting
// until it has gone. Throws base::Exception with what to do where it stays open;
// nothing where the shell is not GNOME's.
void LeaveGnomeOverview();

}  // namespace platform::wayland
