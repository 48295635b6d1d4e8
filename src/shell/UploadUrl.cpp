// In an object of its own: a build of the program for tests links its own address instead.
#include "Main.h"

extern const char* const UploadUrl = TARNPIXEL_UPLOAD_URL;
