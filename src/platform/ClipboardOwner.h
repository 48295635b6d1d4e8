#pragma once
#include <QByteArray>

namespace platform {

// The program's hold on the clipboard.
class ClipboardOwner {
public:
    virtual ~ClipboardOwner() = default;
    // Replaces everything on the clipboard with `bytes` as they are, offered under
    // every usual text type; false when the clipboard cannot be taken.
    virtual bool Take(const QByteArray& bytes) = 0;
    // At exit: while the clipboard still holds our bytes and a clipboard manager
    // runs, the manager takes a copy, so that they outlive the program. Waits for
    // the manager a few seconds at most; returns at once when there is nothing to
    // hand over.
    virtual void HandOver() = 0;
};

}  // namespace platform
