#pragma once

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/companion/daemon_client.h"

namespace ml::companion::testing {

// A daemon that answers every inspection with one scripted verdict and records what it was
// asked; safe to call from the main and the discovery thread.
class FakeDaemon final : public DaemonClient {
 public:
  struct Inspection {
    std::string app;
    std::string conversationId;
    std::string text;
    bool operator==(const Inspection&) const = default;
  };
  struct Alert {
    std::string app;
    std::string message;
    bool operator==(const Alert&) const = default;
  };

  void answer(std::optional<InspectResult> verdict) {
    std::lock_guard lock(mutex_);
    verdict_ = std::move(verdict);
  }
  // Every later inspection throws this, as a client whose memory ran out would.
  void throwOnInspect(std::runtime_error error) {
    std::lock_guard lock(mutex_);
    throws_ = std::move(error);
  }

  std::optional<InspectResult> ipcInspect(std::string_view app, std::string_view conversationId,
                                          std::string_view text) const override {
    std::lock_guard lock(mutex_);
    inspections_.push_back({std::string(app), std::string(conversationId), std::string(text)});
    if (throws_) throw *throws_;
    return verdict_;
  }

  void ipcAlert(std::string_view app, std::string_view message) const override {
    std::lock_guard lock(mutex_);
    alerts_.push_back({std::string(app), std::string(message)});
  }

  std::vector<Inspection> inspections() const {
    std::lock_guard lock(mutex_);
    return inspections_;
  }
  std::vector<Alert> alerts() const {
    std::lock_guard lock(mutex_);
    return alerts_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<InspectResult> verdict_;
  std::optional<std::runtime_error> throws_;
  mutable std::vector<Inspection> inspections_;
  mutable std::vector<Alert> alerts_;
};

}  // namespace ml::companion::testing
