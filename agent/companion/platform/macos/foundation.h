#pragma once

// The clock, sleeping, UUIDs and the process on Foundation (foundation.mm).

#include "agent/companion/platform/platform.h"

namespace ml::companion::macos {

class Clock final : public platform::Clock {
 public:
  platform::WallTime now() override;
};

class ThreadSleep final : public platform::ThreadSleep {
 public:
  void sleepFor(platform::Seconds duration) override;
};

class Uuids final : public platform::Uuids {
 public:
  std::string newUuidString() override;
};

class Process final : public platform::Process {
 public:
  platform::Environment environment() override;
  std::string homeDirectory() override;
};

}  // namespace ml::companion::macos
