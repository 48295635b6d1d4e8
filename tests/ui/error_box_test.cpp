/*
 * Checks how a failure's message becomes error box text and how a start-up failure is reported,
 * comparing plain strings without opening a window.
 */
#include <gtest/gtest.h>

#include "base/Exception.h"
#include "ui/ErrorBox.h"

// The last byte alone decides: "!" (33), ")" (41), "," (44) and a line feed (10) stay as they are,
// while "/" (47) gets a full stop. The Cyrillic case ends in byte 0xB4, which must count as 180
// and not as a negative char.
TEST(ErrorBox, AddsAFullStopOnlyAfterCharactersAboveIt) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"Connection Closed Gracefully.", "Connection Closed Gracefully."},
        {"HTTP/1.1 404 Not Found", "HTTP/1.1 404 Not Found."},
        {"Code 500", "Code 500."},  // digits are above "."
        {"Stop!", "Stop!"},
        {"(x)", "(x)"},
        {"a,", "a,"},
        {"line\r\n", "line\r\n"},
        {"trailing ", "trailing "},
        {"Выход", "Выход."},
        {"a/", "a/."},
    };
    for (const auto& [message, text] : cases) EXPECT_EQ(ui::ErrorBoxText(message), text) << message;
}

TEST(ErrorBox, StartUpFailureNamesClassModuleAddressAndMessage) {
    const std::string text = ui::ApplicationErrorText(
        base::Exception("EOutOfResources", "Cannot create shell notification icon"), "tarnpixel");
    const std::string head = "Exception EOutOfResources in module tarnpixel at ";
    ASSERT_EQ(text.substr(0, head.size()), head);
    const std::string address = text.substr(head.size(), 8);
    EXPECT_EQ(address.find_first_not_of("0123456789ABCDEF"), std::string::npos) << address;
    EXPECT_EQ(text.substr(head.size() + 8), ".\r\nCannot create shell notification icon.\r\n");
    // A message that already ends in "." gets no second one.
    EXPECT_TRUE(ui::ApplicationErrorText(std::runtime_error("Done."), "m").ends_with(".\r\nDone.\r\n"));
}
