#pragma once

namespace platform::x11 {

// Qt counts the application active, but the server has the input focus on none
// of our visible windows: Qt's news of the loss is still to come.
bool FocusLossPending();

}  // namespace platform::x11
