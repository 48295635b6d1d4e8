#pragma once
#include <string>

// Replaces everything on the clipboard with `text` as plain text: its bytes up to
// the first zero byte, unconverted, offered under every usual text target.
// Throws "Cannot open clipboard" when the clipboard cannot be taken.
void SetClipboardText(const std::string& text);
