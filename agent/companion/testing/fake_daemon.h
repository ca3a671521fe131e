#pragma once

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "agent/companion/daemon_client.h"

namespace ml::companion::testing {

// A daemon that answers every inspection with one scripted verdict or error and records what it
// was asked; safe to call from the main and the discovery thread. Until told otherwise it cannot
// be reached.
class FakeDaemon final : public DaemonClient {
 public:
  struct Inspection {
    std::string app;
    std::string conversationID;
    std::string text;
    bool operator==(const Inspection&) const = default;
  };
  struct Alert {
    std::string app;
    std::string message;
    bool operator==(const Alert&) const = default;
  };
  struct Blocked {
    std::string app;
    std::string reason;
    std::string time;
    bool operator==(const Blocked&) const = default;
  };

  // A verdict, or an error of the kind the socket client reports.
  void answer(Result<InspectResult> verdict) {
    std::lock_guard lock(mutex_);
    verdict_ = std::move(verdict);
  }
  // Whether blocked-send reports reach it, as they do not while the daemon is down.
  void takeBlockedReports(bool takes) {
    std::lock_guard lock(mutex_);
    takesBlocked_ = takes;
  }
  // Every later inspection throws this, as a client whose memory ran out would.
  void throwOnInspect(std::runtime_error error) {
    std::lock_guard lock(mutex_);
    throws_ = std::move(error);
  }

  Result<InspectResult> ipcInspect(std::string_view app, std::string_view conversationID,
                                   std::string_view text) const override {
    std::lock_guard lock(mutex_);
    inspections_.push_back({std::string(app), std::string(conversationID), std::string(text)});
    if (throws_) throw *throws_;
    return verdict_;
  }

  void ipcAlert(std::string_view app, std::string_view message) const override {
    std::lock_guard lock(mutex_);
    alerts_.push_back({std::string(app), std::string(message)});
  }

  Result<void> ipcBlocked(std::string_view app, std::string_view reason,
                          std::string_view time) const override {
    std::lock_guard lock(mutex_);
    if (!takesBlocked_) return Error{ErrorKind::unreachable, std::string(kDown)};
    blocked_.push_back({std::string(app), std::string(reason), std::string(time)});
    return {};
  }

  std::vector<Inspection> inspections() const {
    std::lock_guard lock(mutex_);
    return inspections_;
  }
  std::vector<Alert> alerts() const {
    std::lock_guard lock(mutex_);
    return alerts_;
  }
  std::vector<Blocked> blocked() const {
    std::lock_guard lock(mutex_);
    return blocked_;
  }

 private:
  static constexpr std::string_view kDown = "the daemon is down";

  mutable std::mutex mutex_;
  Result<InspectResult> verdict_ = Error{ErrorKind::unreachable, std::string(kDown)};
  std::optional<std::runtime_error> throws_;
  mutable std::vector<Inspection> inspections_;
  mutable std::vector<Alert> alerts_;
  bool takesBlocked_ = true;
  mutable std::vector<Blocked> blocked_;
};

}  // namespace ml::companion::testing
