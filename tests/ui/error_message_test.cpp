// A failure's message reaches the error box whole, zero bytes included.
#include <gtest/gtest.h>

#include <stdexcept>

#include "Recorder.h"
#include "Upload.h"
#include "ui/Application.h"
#include "ui/ErrorBox.h"

namespace {

// The size is passed because building a string from the pointer alone would stop at the first zero
// byte.
std::string Bytes(const char* text, std::size_t size) { return std::string(text, size); }

// Each case throws inside Application::Call, which turns the exception into one recorded box. Both
// upload::Error and a plain std::runtime_error take this path.
TEST(ErrorMessage, ReachesTheBoxWholeAndTheFullStopRuleSeesItsEnd) {
    struct Case {
        std::function<void()> fail;
        std::string text;
    };
    // Sizes count the embedded zero: 12 characters, the zero and " OK" make 16, and the added full
    // stop makes 17.
    const std::vector<Case> cases = {
        {[] { throw upload::Error(Bytes("HTTP/1.1 200\0 OK", 16)); }, Bytes("HTTP/1.1 200\0 OK.", 17)},
        {[] { throw upload::Error(Bytes("\0garbage", 8)); }, Bytes("\0garbage.", 9)},
        // A zero byte's code is below that of ".".
        {[] { throw upload::Error(Bytes("HTTP/1.1 200 OK\0", 16)); }, Bytes("HTTP/1.1 200 OK\0", 16)},
        {[] { throw upload::Error("Socket Error # 10061\r\nConnection refused."); },
         "Socket Error # 10061\r\nConnection refused."},
        {[] { throw std::runtime_error("Out of system resources"); }, "Out of system resources."},
    };
    ui::Application& app = ui::Application::Instance();
    for (const Case& c : cases) {
        // A new recorder for each case, so that the count of one box belongs to this failure
        // alone.
        Recorder recorder;
        app.Call(c.fail);
        ASSERT_EQ(recorder.boxes.size(), 1u);
        EXPECT_EQ(recorder.boxes[0], app.Title() + "|" + c.text);
    }
}

// For display each zero byte becomes the visible sign U+2400 and a CR LF pair becomes one line
// feed; UTF-8 text is decoded to the same letters.
TEST(ErrorMessage, BoxShowsZeroBytesAndLineBreaks) {
    const std::vector<std::pair<std::string, QString>> cases = {
        {Bytes("HTTP/1.1 200\0 OK.", 17), QStringLiteral(u"HTTP/1.1 200\u2400 OK.")},
        {Bytes("\0\0", 2), QStringLiteral(u"\u2400\u2400")},
        {"Socket Error # 10061\r\nConnection refused.", "Socket Error # 10061\nConnection refused."},
        {"Выход.", QStringLiteral(u"Выход.")},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(ui::ShownText(text), shown) << shown.toStdString();
}

}  // namespace
