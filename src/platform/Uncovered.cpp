/*
 * Works out when the place a closed window left has been repainted, from exposures, drawing and
 * ping answers reported with their times. Nothing counts until WindowGone. Exposed then opens an
 * entry per owner, Drawn and Answered update it, and DoneAt turns the entries into one finishing
 * time, which Done and Settling compare with the present.
 */
#include "Uncovered.h"

#include <algorithm>
#include <utility>

namespace platform {

void UncoveredPlace::Exposed(std::uint32_t owner, Repainter kind, const QRect& r, Time t) {
    if (!gone_ || !r.intersects(place_)) return;
    // An owner asked again keeps its entry and first kind; its parts add up and its time moves on.
    auto [it, added] = asked_.try_emplace(owner, Asked{kind, {}, t, {}, {}, {}});
    Asked& a = it->second;
    if (a.lastDrawn) {  // asked again after it drew: what it drew is no answer to this
        a.drawn = QRegion();
        a.lastDrawn.reset();
    }
    a.parts += r & place_;
    a.at = t;
}

void UncoveredPlace::Drawn(const QRect& r, Time t) {
    if (!gone_) return;
    if (r.intersects(picture_)) fresh_ = true;
    for (auto& [owner, a] : asked_) {
        const QRegion wanted = Wanted(a);
        if (wanted.intersects(r)) {
            a.drawn += wanted & r;
            a.lastDrawn = t;
        }
    }
}

void UncoveredPlace::Answered(std::uint32_t owner, Time t) {
    const auto it = asked_.find(owner);
    if (it != asked_.end()) it->second.answered = t;
}

std::optional<UncoveredPlace::Time> UncoveredPlace::DoneAt(const Asked& a) const {
    const QRegion wanted = Wanted(a);
    if (wanted.isEmpty()) return a.at;  // none of it is in the picture
    if (a.lastDrawn) {
        // An answering program that drew all its parts at 40 ms is done at 40; with a part
        // missing, or for another kind, at 70.
        if (a.kind == Repainter::AnsweringProgram && (wanted - a.drawn).isEmpty()) return *a.lastDrawn;
        return *a.lastDrawn + QuietMs;
    }
    switch (a.kind) {
        case Repainter::Program:
            return a.at + SoonMs;
        case Repainter::AnsweringProgram:
            // The later time counts: an answer at 250 ms gives 350, but a new exposure at 300
            // makes it 400.
            if (a.answered) return std::max(a.at, *a.answered) + SoonMs;
            return std::nullopt;
        case Repainter::Compositor:
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<UncoveredPlace::Time> UncoveredPlace::DoneAt() const {
    if (!gone_) return std::nullopt;
    Time last{};
    for (const auto& [owner, a] : asked_) {
        const auto at = DoneAt(a);
        // One repainter without a finishing time leaves the whole place without one.
        if (!at) return std::nullopt;
        last = std::max(last, *at);
    }
    return last;
}

bool UncoveredPlace::Settling(Time now) const {
    if (!gone_) return false;
    return std::all_of(asked_.begin(), asked_.end(), [&](const auto& owned) {
        const Asked& a = owned.second;
        const auto at = DoneAt(a);
        // One drawing is enough here, without the quiet time DoneAt adds.
        return a.lastDrawn || (at && *at <= now);
    });
}

bool UncoveredPlace::TakeFresh() { return std::exchange(fresh_, false); }

RepaintEnd UncoveredPlace::End() const {
    const Count c = Counted();
    // One silent repainter outweighs all that drew.
    if (c.nothing > 0) return RepaintEnd::LeftToTheServer;
    if (c.all + c.some > 0) return RepaintEnd::Repainted;
    return RepaintEnd::NothingToWaitFor;
}

QRegion UncoveredPlace::Pending() const {
    QRegion all;
    for (const auto& [owner, a] : asked_)
        if (!a.lastDrawn) all += Wanted(a);
    return all;
}

UncoveredPlace::Count UncoveredPlace::Counted() const {
    Count c;
    for (const auto& [owner, a] : asked_) {
        const QRegion wanted = Wanted(a);
        if (wanted.isEmpty()) continue;
        if (!a.lastDrawn)
            ++c.nothing;
        else if ((wanted - a.drawn).isEmpty())
            ++c.all;
        else
            ++c.some;
    }
    return c;
}

}  // namespace platform
