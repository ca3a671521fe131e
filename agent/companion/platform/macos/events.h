#pragma once

// The Events family on Quartz event services.

#include "agent/companion/platform/platform.h"

namespace ml::companion::macos {

class Events final : public platform::Events {
 public:
  std::optional<platform::Tap> tapCreate(platform::TapLocation location,
                                         platform::TapPlacement placement,
                                         platform::TapOptions options,
                                         std::uint64_t eventsOfInterest,
                                         platform::TapCallback callback) override;
  void tapEnable(const platform::Tap& tap, bool enable) override;
  std::optional<platform::EventSource> sourceCreate(platform::EventSourceState state) override;
  std::optional<platform::Event> createKeyboardEvent(
      const std::optional<platform::EventSource>& source, std::uint16_t virtualKey,
      bool keyDown) override;
  void setIntegerValueField(const platform::Event& event, platform::EventField field,
                            std::int64_t value) override;
  void post(platform::TapLocation location, const platform::Event& event) override;
  bool preflightListenEventAccess() override;
  bool requestListenEventAccess() override;
  bool preflightPostEventAccess() override;
  bool requestPostEventAccess() override;
  bool isSecureEventInputEnabled() override;
};

}  // namespace ml::companion::macos
