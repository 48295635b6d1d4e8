#pragma once

namespace platform::x11 {

// Qt counts the application active, but the server has the input focus on none
// of our visible windows: Qt's news of the loss is still to come.
bool FocusLossPending();

// From now on, the input focus on a window of ours that Qt has hidden is none of
// ours (see Focus.cpp).
void IgnoreFocusOnHiddenWindows();

}  // namespace platform::x11
