#include "control-plane/service/inspection_writer.h"

#include <fmt/format.h>

#include "control-plane/service/log_lines.h"

namespace ml::cp {

void InspectionWriter::add(InspectionRecord record) {
  std::lock_guard lock(queueMutex_);
  queued_.push_back(std::move(record));
}

void InspectionWriter::write() {
  std::lock_guard writing(writeMutex_);
  std::vector<InspectionRecord> batch;
  {
    std::lock_guard lock(queueMutex_);
    batch.swap(queued_);
  }
  if (batch.empty()) return;
  if (auto recorded = storage_.recordInspections(batch); !recorded) {
    unrecorded_ += batch.size();
    logger_.log(fmt::format(message::kVerdictsUnrecorded, batch.size(), unrecorded_.load(),
                            recorded.error().text));
  }
}

}  // namespace ml::cp
