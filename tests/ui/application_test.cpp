/*
 * Checks that a title is the path's last part up to its first dot, with the first letter as it was
 * and the rest in lower case.
 */
#include <gtest/gtest.h>

#include "ui/Application.h"

TEST(ApplicationTitle, IsTheExecutableNameCutAtItsFirstDot) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/usr/bin/tarnpixel", "tarnpixel"},
        {"/opt/TarnPixel.bin.old", "Tarnpixel"},
        {"/x/y.z/SNAP", "Snap"},
        {"/x/.hidden", ""},
        {"Tarn-Pixel_2", "Tarn-pixel_2"},
    };
    for (const auto& [path, title] : cases) EXPECT_EQ(ui::Application::TitleFromPath(path), title) << path;
}
