#include "agent/companion/platform/sim/trace.h"

#include <algorithm>

namespace ml::companion::sim {

void Trace::add(std::string line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
}

std::vector<std::string> Trace::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::size_t Trace::count(std::string_view line) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
}

void Trace::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

}  // namespace ml::companion::sim
