#pragma once

// What keeps the database in shape while the control plane runs: the queued inspection records
// written a few times a second, and, once a minute by the control plane's clock, what has expired
// purged: mapping tokens and conversations past their time, alerts and inspection records older
// than the retention time. Each round is a call of its own, so that tests step the clock through
// rounds; the control plane runs them on a thread of their own.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "common/log.h"
#include "control-plane/service/clock.h"
#include "control-plane/service/inspection_writer.h"
#include "control-plane/service/storage.h"

namespace ml::cp {

inline constexpr UnixSeconds kPurgeIntervalSeconds = 60;

class Maintenance {
 public:
  Maintenance(Storage& storage, InspectionWriter& pendingInspections,
              std::chrono::seconds retention, const Logger& logger, Clock clock);
  // Stops the rounds, and waits for one in progress.
  ~Maintenance();
  Maintenance(const Maintenance&) = delete;
  Maintenance& operator=(const Maintenance&) = delete;

  // One round at the clock's time: the queued records are written, and what has expired is
  // purged when no purge has run yet, the last one is kPurgeIntervalSeconds old, or the clock
  // has been set back before it. A purge that fails is logged and tried again next time it is
  // due.
  void runRound();

  // Runs a round every kInspectionWriteInterval on a thread of its own, the first at once,
  // until stop().
  void start();
  // From any thread; returns without waiting for a round in progress.
  void stop();

 private:
  bool purgeDue(UnixSeconds now) const;
  void runUntilStopped();

  Storage& storage_;
  InspectionWriter& pendingInspections_;
  const std::chrono::seconds retention_;
  const Logger& logger_;
  const Clock clock_;
  std::optional<UnixSeconds> lastPurge_;  // touched by the rounds alone

  std::mutex mutex_;
  std::condition_variable stopping_;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace ml::cp
