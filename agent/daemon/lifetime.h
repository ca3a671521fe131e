#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace ml::agentd {

// The daemon-wide cancellation token. Cancelled once, by the first shutdown signal; work in
// progress subscribes to hear of it. Used on the event-loop thread only.
class Lifetime {
 public:
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept { *this = std::move(other); }
    Subscription& operator=(Subscription&& other) noexcept;
    ~Subscription() { reset(); }

    void reset();

   private:
    friend class Lifetime;
    Subscription(Lifetime* owner, std::uint64_t id) : owner_(owner), id_(id) {}

    Lifetime* owner_ = nullptr;
    std::uint64_t id_ = 0;
  };

  Lifetime() = default;
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;

  bool cancelled() const { return cancelled_; }

  // Runs every subscribed callback; later calls do nothing.
  void cancel();

  // `onCancel` runs when the lifetime is cancelled, unless the subscription has been dropped
  // first; when it is cancelled already, `onCancel` runs at once.
  [[nodiscard]] Subscription subscribe(std::function<void()> onCancel);

 private:
  bool cancelled_ = false;
  std::uint64_t nextID_ = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks_;
};

}  // namespace ml::agentd
