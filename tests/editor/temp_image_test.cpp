/*
 * Checks how the temporary directory follows from TMPDIR, and the path of the image inside it.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/TempImage.h"

TEST(TempImage, DirectoryFromTmpdirEndsWithOneSeparatorAndPathDoublesIt) {
    struct Case {
        const char* tmpdir;  // nullptr: unset
        const char* directory;
    } cases[] = {{nullptr, "/tmp/"}, {"", "/tmp/"}, {"/var/x", "/var/x/"}, {"/var/x/", "/var/x/"}};
    const char* saved = std::getenv("TMPDIR");
    // Copied because setenv and unsetenv may invalidate the pointer getenv returned.
    const std::string keep = saved ? saved : "";
    for (const Case& c : cases) {
        if (c.tmpdir)
            setenv("TMPDIR", c.tmpdir, 1);
        else
            unsetenv("TMPDIR");
        EXPECT_EQ(GetTempDirectory(), c.directory) << (c.tmpdir ? c.tmpdir : "(unset)");
        // The directory already ends with a separator, so /var/x gives /var/x//tarnpixel.jpg.
        EXPECT_EQ(TempImagePath(GetTempDirectory()), std::string(c.directory) + "/tarnpixel.jpg");
    }
    if (saved)
        setenv("TMPDIR", keep.c_str(), 1);
    else
        unsetenv("TMPDIR");
}
