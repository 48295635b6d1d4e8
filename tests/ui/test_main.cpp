/*
 * Runs the linked tests under one offscreen ui::Application; the platform is set before it exists.
 */
#include <gtest/gtest.h>

#include "shell/TrayIcon.h"
#include "ui/Application.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TrayIcon::withoutHostForTests = true;
    ui::Application app(argc, argv);
    return RUN_ALL_TESTS();
}
