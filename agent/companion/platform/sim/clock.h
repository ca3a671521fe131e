#pragma once

#include <mutex>

#include "agent/companion/platform/platform.h"
#include "agent/companion/platform/sim/trace.h"

namespace ml::companion::sim {

// Time on the simulated desktop passes only when a scene lets it (MainLoop::advance) or when
// the companion sleeps, so a 30-second threshold costs no real time. Reading the clock is not
// traced: it touches nothing outside the process.
class VirtualClock final : public platform::Clock, public platform::ThreadSleep {
 public:
  // A fixed start keeps every run alike; starting at the epoch keeps the durations a scene
  // builds from small steps exact, so that "exactly 10 seconds" is exactly 10.
  static constexpr platform::WallTime kStart{};

  explicit VirtualClock(Trace& trace) : trace_(trace) {}

  platform::WallTime now() override;
  // Traced as "sleep 0.1"; the sleeper's time passes for everyone at once.
  void sleepFor(platform::Seconds duration) override;

  // Moves the clock on to `time`; a time already past leaves it where it is.
  void advanceTo(platform::WallTime time);

 private:
  Trace& trace_;
  std::mutex mutex_;
  platform::WallTime now_ = kStart;
};

}  // namespace ml::companion::sim
