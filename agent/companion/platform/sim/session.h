#pragma once

// The rest of the companion's process on the simulated desktop: its environment and home
// directory, new UUIDs, the AppKit alert and the user's notifications.

#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "agent/companion/platform/platform.h"
#include "agent/companion/platform/sim/trace.h"
#include "agent/companion/platform/sim/transcript.h"

namespace ml::companion::sim {

// 128 bits of the system's entropy, so that no two processes are likely to share a sequence.
inline std::mt19937_64 seededFromTheSystem() {
  std::random_device device;
  std::seed_seq seed{device(), device(), device(), device()};
  return std::mt19937_64(seed);
}

class Session final : public platform::Uuids,
                      public platform::AppKit,
                      public platform::Notifications,
                      public platform::Process {
 public:
  Session(Trace& trace, Transcript& transcript) : trace_(trace), transcript_(transcript) {}

  void setEnvironment(platform::Environment environment);
  void setHomeDirectory(std::string home);
  // The button the user will press in the next alerts, counted from 0 (the first, by default).
  void pressAlertButton(int index);
  std::vector<platform::Alert> alertsShown() const;

  // Makes the random sources reproducible: the same seed, the same UUIDs.
  void seedRandom(std::uint64_t seed);
  // A random version-4 UUID in upper case, as NSUUID gives it; a new one in every process
  // unless seeded.
  std::string newUuidString() override;

  void setActivationPolicy(platform::ActivationPolicy policy) override;
  void activateIgnoringOtherApps() override;
  platform::ModalResponse runModal(const platform::Alert& alert) override;

  // Consent is given: every notification added is shown.
  void requestAuthorization() override;
  void add(const platform::Notification& notification) override;
  std::vector<platform::Notification> notificationsShown() const;

  platform::Environment environment() override;
  std::string homeDirectory() override;

 private:
  Trace& trace_;
  Transcript& transcript_;
  mutable std::mutex mutex_;
  platform::Environment environment_;
  std::string home_ = "/Users/sim";
  int button_ = 0;
  std::vector<platform::Alert> alerts_;
  std::vector<platform::Notification> notifications_;
  std::mt19937_64 random_ = seededFromTheSystem();
};

}  // namespace ml::companion::sim
