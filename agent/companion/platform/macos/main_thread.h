#pragma once

// The main thread's run loop on Core Foundation, the main queue and the serial queue with its
// timer on libdispatch. Blocks go through libdispatch's function-pointer forms (the `_f` calls),
// which take a context pointer in place of an Objective-C block, so this stays plain C++.

#include "agent/companion/platform/platform.h"

namespace ml::companion::macos {

class MainThread final : public platform::MainThread {
 public:
  platform::RunLoopSource createRunLoopSource(const platform::Tap& tap) override;
  void addToCurrentRunLoop(const platform::RunLoopSource& source) override;
  void runCurrentRunLoop() override;
  void asyncOnMain(platform::Block block) override;
  void syncOnMain(platform::Block block) override;
};

class Dispatch final : public platform::Dispatch {
 public:
  platform::Queue createSerialQueue(std::string_view label) override;
  platform::Timer startRepeatingTimer(const platform::Queue& queue, platform::Seconds interval,
                                      platform::Seconds leeway, platform::Block handler) override;
};

}  // namespace ml::companion::macos
