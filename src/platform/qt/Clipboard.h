#pragma once
#include "platform/ClipboardOwner.h"

namespace platform::qt {

// Qt's clipboard; raw data goes out as it is. Qt keeps it to itself at exit.
class Clipboard : public ClipboardOwner {
public:
    bool Take(const QByteArray& bytes) override;
    void HandOver() override {}
};

}  // namespace platform::qt
