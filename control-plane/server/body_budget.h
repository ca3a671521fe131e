#pragma once

// The bytes of request bodies the server holds at once, arriving or being handled, against their
// cap: a body is charged as its bytes arrive, and what it took comes back when it goes. Only the
// event loop's thread touches a budget and its charges.

#include <cstddef>

namespace ml::cp {

class BodyBudget {
 public:
  explicit BodyBudget(std::size_t limit) : limit_(limit) {}

  // Whether there was room for `bytes`; they are taken only then.
  bool take(std::size_t bytes);
  void give(std::size_t bytes) { used_ -= bytes; }

 private:
  const std::size_t limit_;
  std::size_t used_ = 0;
};

// What one body has taken from the budget, given back when the charge goes or is replaced.
class BodyCharge {
 public:
  // Charged to no budget: it takes nothing.
  BodyCharge() = default;
  explicit BodyCharge(BodyBudget& budget) : budget_(&budget) {}
  BodyCharge(BodyCharge&& other) noexcept;
  BodyCharge& operator=(BodyCharge&& other) noexcept;
  ~BodyCharge() { giveBack(); }

  // Whether the budget had room for `bytes` more.
  bool add(std::size_t bytes);

 private:
  void giveBack();

  BodyBudget* budget_ = nullptr;
  std::size_t bytes_ = 0;
};

}  // namespace ml::cp
