#include "Uncovered.h"

namespace platform {

using std::chrono::milliseconds;

void UncoveredPlace::Exposed(std::uint32_t owner, const QRect& r) {
    if (!gone_ || !r.intersects(place_)) return;
    waiting_[owner] += r & place_;
}

void UncoveredPlace::Drawn(const QRect& r) {
    std::erase_if(waiting_, [&r](const auto& w) { return w.second.intersects(r); });
}

QRegion UncoveredPlace::Pending() const {
    QRegion all;
    for (const auto& [owner, part] : waiting_) all += part;
    return all;
}

RepaintEnd WaitUntilRepainted(const UncoveredPlace& place,
                              const std::function<RepaintClock::time_point()>& now,
                              const std::function<void(milliseconds)>& receive, milliseconds longest) {
    const auto bound = now() + longest;
    receive(milliseconds(0));
    while (!place.Repainted()) {
        const auto t = now();
        if (t >= bound) return RepaintEnd::Bound;
        receive(std::chrono::ceil<milliseconds>(bound - t));
    }
    return RepaintEnd::Repainted;
}

}  // namespace platform
