#pragma once
#include <exception>
#include <functional>
#include <string>

class QString;
class QWidget;

namespace ui {

// The text the error box shows for a failure's message: a "." is added when the
// message is not empty and its last character's code is above that of ".".
std::string ErrorBoxText(const std::string& message);

// Text of the box shown when the windows cannot be created at start-up.
std::string ApplicationErrorText(const std::exception& e, const std::string& module);

// What the box shows of a text: CR LF as a line break, a zero byte as U+2400.
QString ShownText(const std::string& text);

// Stop icon, one OK, modal; CR LF shows as a line break.
void ShowErrorBox(QWidget* owner, const std::string& caption, const std::string& text);

}  // namespace ui
