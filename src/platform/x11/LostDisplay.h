#pragma once

namespace platform::x11 {

// While on, the X server going away ends the program with 0, as the end of a session does.
void EndWithZeroOnLostDisplay(bool on);

}  // namespace platform::x11
