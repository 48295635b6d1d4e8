#pragma once
#include <QByteArray>

#include "platform/ClipboardOwner.h"

namespace platform::wayland {

// Puts `bytes` on the Wayland clipboard as they are, offered under every usual text
// type, on a connection of the program's own that serves them until another program
// takes the clipboard. A compositor takes a selection only from a client that has had
// input, so a short-lived surface of our own takes the keyboard for the moment it
// needs. False when the compositor does not take it.
bool TakeClipboard(const QByteArray& bytes);

// Qt's Wayland clipboard would re-encode text/plain and needs input to our windows.
// What we put there goes with the program.
class Clipboard : public ClipboardOwner {
public:
    bool Take(const QByteArray& bytes) override { return TakeClipboard(bytes); }
    void HandOver() override {}
};

}  // namespace platform::wayland
