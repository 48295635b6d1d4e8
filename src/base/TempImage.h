#pragma once
#include <string>

// The user's temporary directory, ending with "/": $TMPDIR when set and not
// empty, else "/tmp/". Asked afresh at every call.
std::string GetTempDirectory();

// The one file the program writes: the directory followed by "/tarnpixel.jpg"
// (the doubled separator is kept, also in the name sent with the upload).
std::string TempImagePath(const std::string& directory);
