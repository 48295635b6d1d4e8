#include "Busy.h"

#include <atomic>

namespace base {

namespace {

std::atomic<Busy> busyNow{Busy::No};

}  // namespace

BusyWith::BusyWith(Busy what) : outer_(busyNow.exchange(what)) {}

BusyWith::~BusyWith() { busyNow.store(outer_); }

Busy BusyNow() { return busyNow.load(); }

}  // namespace base
