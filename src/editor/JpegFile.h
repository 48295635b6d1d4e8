#pragma once
#include <string>

#include "Picture.h"

// Saves the picture as JPEG at `path`: the file is created (or an existing one of
// ours emptied), the picture compressed in memory, and all of it written at once.
// A symbolic link at `path` or a file of another owner is refused. Throws with a
// message naming the file when it cannot be created or written.
void SaveJpegFile(const Picture& picture, const std::string& path);
