// The program as the desktop tests run it: it posts to the loopback server that the
// test names in TARNPIXEL_TEST_UPLOAD_URL, else to a port where nothing listens.
#include <cstdlib>

#include "shell/Main.h"

extern const char* const UploadUrl = std::getenv("TARNPIXEL_TEST_UPLOAD_URL")
                                         ? std::getenv("TARNPIXEL_TEST_UPLOAD_URL")
                                         : "http://127.0.0.1:9/ppost.php";
