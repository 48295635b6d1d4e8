#pragma once
#include <chrono>
#include <functional>

#include "Uncovered.h"

namespace platform {

// The waiting rule on its own. `place` holds what was reported until the call;
// `receive(t)` waits up to t for reports and takes them into the place; with t
// zero it takes in all the server has done until now. Returns once every
// repainter of the place is done with (UncoveredPlace), or after `longest`.
// `read`, if given, runs once every repainter has drawn or is done with, and again
// before the end whenever drawing in the picture was reported since it last ran,
// so that the wait and the read overlap and what it read last is what the screen
// shows at rest; it runs at least once.
RepaintEnd WaitUntilRepainted(UncoveredPlace& place, const std::function<RepaintClock::time_point()>& now,
                              const std::function<void(std::chrono::milliseconds)>& receive,
                              std::chrono::milliseconds longest, const std::function<void()>& read = {});

}  // namespace platform
