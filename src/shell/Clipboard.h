#pragma once
#include <string>

// Replaces everything on the clipboard with `text` as plain text: its bytes up to
// the first zero byte, unconverted, offered under every usual text target.
// Throws "Cannot open clipboard" when the clipboard cannot be taken.
void SetClipboardText(const std::string& text);

// At exit: while the clipboard still holds our text and a clipboard manager runs,
// the manager takes a copy, so the text outlives the program. Waits for the manager
// a few seconds at most; returns at once when there is nothing to hand over.
void HandClipboardOver();
