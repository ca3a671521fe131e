#pragma once

// Accessibility onboarding: without the Accessibility grant the companion can do nothing, so it
// explains why it needs it and offers the right pane of System Settings. It does not end the
// companion, which waits for the grant: a program that ended would be started again by launchd
// and ask again, every few seconds, while the user is in System Settings.

#include "agent/companion/platform/platform.h"

namespace ml::companion::Onboarding {

// Asked without the prompt option, so that the test itself never shows a prompt.
bool hasAccessibilityPermission(platform::Platform os);

// Asks the system to list the program and prompt for the permission, then shows the alert and
// waits for the user's answer.
void showOnboarding(platform::Platform os);

}  // namespace ml::companion::Onboarding
