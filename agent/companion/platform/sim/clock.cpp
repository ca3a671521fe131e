#include "agent/companion/platform/sim/clock.h"

#include <fmt/format.h>

namespace ml::companion::sim {

platform::WallTime VirtualClock::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

void VirtualClock::sleepFor(platform::Seconds duration) {
  trace_.add(fmt::format("sleep {}", duration.count()));
  advance(duration);
}

void VirtualClock::advance(platform::Seconds duration) {
  std::lock_guard lock(mutex_);
  now_ += duration;
}

}  // namespace ml::companion::sim
