#include "agent/companion/onboarding.h"

namespace ml::companion::Onboarding {
namespace {

constexpr std::string_view kTitle = "Marrowlinden needs Accessibility access";
constexpr std::string_view kExplanation =
    "Marrowlinden protects sensitive data before it's sent to ChatGPT Desktop or Claude Desktop "
    "— but only for those two apps, and only the Send action. It never reads anything outside "
    "them.\n\nTo do this, macOS requires the Accessibility permission. Click \"Open System "
    "Settings\" below, then enable Marrowlinden in the list, then relaunch this app.";
constexpr std::string_view kOpenSettingsButton = "Open System Settings";
constexpr std::string_view kQuitButton = "Quit";
constexpr std::string_view kAccessibilityPane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

}  // namespace

bool hasAccessibilityPermission(platform::Platform os) {
  return os.accessibility.isProcessTrusted(false);
}

void showOnboarding(platform::Platform os) {
  // Registers the program in the Accessibility list; the system may show its own prompt beside
  // the alert, which does not wait for it.
  os.accessibility.isProcessTrusted(true);
  os.appKit.setActivationPolicy(platform::ActivationPolicy::accessory);
  const platform::Alert alert{std::string(kTitle),
                              std::string(kExplanation),
                              platform::AlertStyle::informational,
                              {std::string(kOpenSettingsButton), std::string(kQuitButton)}};
  os.appKit.activateIgnoringOtherApps();
  if (os.appKit.runModal(alert) == platform::kAlertFirstButtonReturn) {
    os.workspace.openURL(kAccessibilityPane);
  }
}

}  // namespace ml::companion::Onboarding
