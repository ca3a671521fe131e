#pragma once

// Inspection records on their way to storage. An answer only queues its record; the records are
// written together, by the control plane's maintenance thread a few times a second and by every
// read of them before it reads, so an answer never waits for a commit and a read sees every
// inspection already answered. A crash loses at most the records queued since the last write.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "common/log.h"
#include "control-plane/service/storage.h"

namespace ml::cp {

inline constexpr std::chrono::milliseconds kInspectionWriteInterval{100};

class InspectionWriter {
 public:
  InspectionWriter(Storage& storage, const Logger& logger) : storage_(storage), logger_(logger) {}

  void add(InspectionRecord record);

  // Writes what is queued in one transaction. Records that cannot be written are dropped, with
  // one line and a count: the verdicts they describe have gone out already.
  void write();

  // Records dropped since start-up.
  std::uint64_t unrecorded() const { return unrecorded_; }

 private:
  Storage& storage_;
  const Logger& logger_;
  std::mutex queueMutex_;
  std::vector<InspectionRecord> queued_;
  // Held for a whole write, so that a read that writes first also waits for a batch that
  // another thread has taken from the queue and not yet committed.
  std::mutex writeMutex_;
  std::atomic<std::uint64_t> unrecorded_{0};
};

}  // namespace ml::cp
