#pragma once

// The Workspace and AppKit families on AppKit (app_kit.mm).

#include "agent/companion/platform/platform.h"

namespace ml::companion::macos {

class Workspace final : public platform::Workspace {
 public:
  std::optional<platform::RunningApplication> frontmostApplication() override;
  bool openURL(std::string_view url) override;
};

class AppKit final : public platform::AppKit {
 public:
  void setActivationPolicy(platform::ActivationPolicy policy) override;
  void activateIgnoringOtherApps() override;
  platform::ModalResponse runModal(const platform::Alert& alert) override;
};

}  // namespace ml::companion::macos
