/*
 * Counts bytes against a limit and ties what each body took to a charge that returns it once: a
 * move empties its source, so the same bytes are never given back by two charges.
 */
#include "control-plane/server/body_budget.h"

#include <utility>

namespace ml::cp {

bool BodyBudget::take(std::size_t bytes) {
  // Compared with the room left, since the sum used_ + bytes could wrap for a huge value.
  if (bytes > limit_ - used_) return false;
  used_ += bytes;
  return true;
}

BodyCharge::BodyCharge(BodyCharge&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

BodyCharge& BodyCharge::operator=(BodyCharge&& other) noexcept {
  if (this != &other) {
    // Must come first: the budget and the count it needs are overwritten next.
    giveBack();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

bool BodyCharge::add(std::size_t bytes) {
  if (budget_ == nullptr || !budget_->take(bytes)) return false;
  bytes_ += bytes;
  return true;
}

void BodyCharge::giveBack() {
  if (budget_ != nullptr) budget_->give(bytes_);
  bytes_ = 0;
}

}  // namespace ml::cp
