/*
 * Turns the environment into a path as text alone: TMPDIR=/var/t gives /var/t/, then
 * /var/t//tarnpixel.jpg.
 */
#include "TempImage.h"

#include <cstdlib>

std::string GetTempDirectory() {
    const char* dir = std::getenv("TMPDIR");
    std::string result = dir && *dir ? dir : "/tmp";
    if (result.back() != '/') result += '/';
    return result;
}

std::string TempImagePath(const std::string& directory) { return directory + "/tarnpixel.jpg"; }
