#pragma once
#include <QString>

// Asks the running tarnpixel for a selection of a screen area; when none runs,
// starts one and asks it once it is on the session bus. False, with the reason
// in `why`, if the request could not be made.
bool RequestSelection(QString& why);
