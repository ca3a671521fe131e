/*
 * Writes queued inspection records and purges expired data in rounds, called directly or repeated
 * by a background thread. The mutex guards only the stop flag, not the round's own state, so
 * rounds must not overlap.
 */
#include "control-plane/service/maintenance.h"

#include <fmt/format.h>

#include "control-plane/service/log_lines.h"

namespace ml::cp {

Maintenance::Maintenance(Storage& storage, InspectionWriter& pendingInspections,
                         std::chrono::seconds retention, const Logger& logger, Clock clock)
    : storage_(storage),
      pendingInspections_(pendingInspections),
      retention_(retention),
      logger_(logger),
      clock_(std::move(clock)) {}

Maintenance::~Maintenance() {
  stop();
  // A Maintenance that was never started has no thread to join; destroying a started one unjoined
  // would end the process.
  if (thread_.joinable()) thread_.join();
}

void Maintenance::runRound() {
  pendingInspections_.write();
  const UnixSeconds now = clock_();
  if (!purgeDue(now)) return;
  // Noted before the outcome is known, so a failing purge waits a full interval instead of being
  // retried, and logged, at every round.
  lastPurge_ = now;
  if (auto purged = storage_.purgeExpired(now, now - retention_.count()); !purged) {
    logger_.log(fmt::format(message::kPurgeFailed, purged.error().text));
  }
}

bool Maintenance::purgeDue(UnixSeconds now) const {
  return !lastPurge_ || now - *lastPurge_ >= kPurgeIntervalSeconds || now < *lastPurge_;
}

void Maintenance::start() {
  thread_ = std::thread([this] { runUntilStopped(); });
}

void Maintenance::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  stopping_.notify_all();
}

void Maintenance::runUntilStopped() {
  std::unique_lock lock(mutex_);
  while (!stopped_) {
    // Released for the round, so that stop() never waits for the database.
    lock.unlock();
    runRound();
    lock.lock();
    // The flag is checked before sleeping, so a stop() made during the round is not missed.
    stopping_.wait_for(lock, kInspectionWriteInterval, [this] { return stopped_; });
  }
}

}  // namespace ml::cp
