#pragma once

// Accessibility onboarding: without the Accessibility grant the companion can do nothing, so it
// explains why it needs it, offers the right pane of System Settings, and ends.

#include "agent/companion/platform/platform.h"

namespace ml::companion::Onboarding {

// Asked without the prompt option, so that the test itself never shows a prompt.
bool hasAccessibilityPermission(platform::Platform os);

[[noreturn]] void showOnboardingAndExit(platform::Platform os);

}  // namespace ml::companion::Onboarding
