#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "agent/companion/platform/platform.h"

namespace ml::companion::sim {

// One fire of a timer. Its handler runs on a thread of its own, as a dispatch queue borrows a
// worker thread for each block, but it takes turns with the main thread: exactly one of the two
// runs at any moment, and the tick gives its turn away only where the real queue thread would
// wait for the main thread, in a synchronous hand-over. Of all the interleavings the real main
// queue allows, the scene thus always gets the same one.
class Tick {
 public:
  enum class Stop { handOver, end };

  // The thread starts at once but waits for its first turn.
  explicit Tick(platform::Block handler);
  // A tick still paused in a hand-over is unwound: its hand-over throws, so that a scene that
  // stops half-way (a failed assertion) still ends cleanly.
  ~Tick();
  Tick(const Tick&) = delete;
  Tick& operator=(const Tick&) = delete;

  // Main thread: gives the tick its turn and waits until it hands over or ends.
  Stop resume();
  // How many hand-overs the tick has made so far.
  int handOvers() const;

  // The tick whose thread calls this, or none off the ticks' threads.
  static Tick* current();
  // On the tick's thread: gives the main thread its turn and waits for it to come back.
  void handOver();

 private:
  struct Abandoned {};

  // With the lock held: waits for the tick's turn; throws when the tick was abandoned instead.
  void awaitTurn(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::condition_variable turnChanged_;
  bool tickTurn_ = false;
  bool ended_ = false;
  bool abandoned_ = false;
  int handOvers_ = 0;
  std::thread thread_;
};

}  // namespace ml::companion::sim
