#pragma once
#include "platform/Screen.h"

namespace platform::qt {

// Qt's screens, read back through Qt: what the headless tests run on.
class Screen : public platform::Screen {
public:
    std::vector<Monitor> Monitors() const override;
    std::vector<ScreenScale> Scales() const override;
    bool Composited() const override { return false; }
    QImage Read(const QRect& area, const base::Darkening* dark, QImage* darkened) const override;
    // Nothing reports drawing here: read at once.
    void WaitForRest(const QRect&, const std::function<void()>& read) const override { read(); }
    void GiveBackMemory() const override {}
    void PrepareToRead() const override {}
};

}  // namespace platform::qt
