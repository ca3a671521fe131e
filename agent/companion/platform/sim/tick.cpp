#include "agent/companion/platform/sim/tick.h"

namespace ml::companion::sim {
namespace {

thread_local Tick* currentTick = nullptr;

}  // namespace

Tick::Tick(platform::Block handler) {
  thread_ = std::thread([this, handler = std::move(handler)] {
    currentTick = this;
    try {
      {
        std::unique_lock lock(mutex_);
        awaitTurn(lock);
      }
      handler();
    } catch (const Abandoned&) {
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    tickTurn_ = false;
    turnChanged_.notify_all();
  });
}

Tick::~Tick() {
  {
    std::unique_lock lock(mutex_);
    if (!ended_) {
      abandoned_ = true;
      tickTurn_ = true;
      turnChanged_.notify_all();
      turnChanged_.wait(lock, [&] { return ended_; });
    }
  }
  thread_.join();
}

Tick::Stop Tick::resume() {
  std::unique_lock lock(mutex_);
  tickTurn_ = true;
  turnChanged_.notify_all();
  turnChanged_.wait(lock, [&] { return !tickTurn_; });
  return ended_ ? Stop::end : Stop::handOver;
}

int Tick::handOvers() const {
  std::lock_guard lock(mutex_);
  return handOvers_;
}

Tick* Tick::current() {
  return currentTick;
}

void Tick::handOver() {
  std::unique_lock lock(mutex_);
  ++handOvers_;
  tickTurn_ = false;
  turnChanged_.notify_all();
  awaitTurn(lock);
}

void Tick::awaitTurn(std::unique_lock<std::mutex>& lock) {
  turnChanged_.wait(lock, [&] { return tickTurn_; });
  if (abandoned_) throw Abandoned{};
}

}  // namespace ml::companion::sim
