/*
 * Callbacks sit in a map keyed by id, and a Subscription keeps the owner pointer and id with which
 * its reset erases the entry, so a Lifetime must outlive its live subscriptions.
 */
#include "agent/daemon/lifetime.h"

#include <utility>

namespace ml::agentd {

Lifetime::Subscription& Lifetime::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    reset();
    owner_ = std::exchange(other.owner_, nullptr);
    id_ = other.id_;
  }
  return *this;
}

void Lifetime::Subscription::reset() {
  if (owner_ != nullptr) owner_->callbacks_.erase(id_);
  owner_ = nullptr;
}

void Lifetime::cancel() {
  if (cancelled_) return;
  cancelled_ = true;
  // The member is emptied before the loop, so a callback that resets a subscription cannot
  // invalidate the iteration.
  auto callbacks = std::exchange(callbacks_, {});
  for (auto& [id, callback] : callbacks) callback();
}

Lifetime::Subscription Lifetime::subscribe(std::function<void()> onCancel) {
  if (cancelled_) {
    onCancel();
    return {};
  }
  const std::uint64_t id = nextID_++;
  callbacks_.emplace(id, std::move(onCancel));
  return Subscription(this, id);
}

}  // namespace ml::agentd
