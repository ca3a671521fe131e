#include "agent/companion/platform/sim/clock.h"

#include <fmt/format.h>

#include <algorithm>

namespace ml::companion::sim {

platform::WallTime VirtualClock::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

void VirtualClock::sleepFor(platform::Seconds duration) {
  trace_.add(fmt::format("sleep {}", duration.count()));
  std::lock_guard lock(mutex_);
  now_ += duration;
}

void VirtualClock::advanceTo(platform::WallTime time) {
  std::lock_guard lock(mutex_);
  now_ = std::max(now_, time);
}

}  // namespace ml::companion::sim
