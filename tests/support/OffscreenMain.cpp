/*
 * Runs the linked tests without a display, with one ui::Application alive for the whole run.
 */
#include <gtest/gtest.h>

#include "ui/Application.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ui::Application app(argc, argv);
    app.TrayHostAvailable = [] { return true; };  // the icon goes nowhere here
    return RUN_ALL_TESTS();
}
