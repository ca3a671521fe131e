#include "agent/companion/log_lines.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

#include "agent/companion/log.h"

namespace ml::companion {
namespace {

// The one place where the companion's fixed log texts are written out: every other test names
// them.
TEST(LogLines, ReadAsTheyAlwaysHave) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases{
      {message::kTapReEnabled, "tap was disabled by the OS (likely a slow callback) — re-enabled"},
      {message::kInterceptedReturn, "intercepted Return-key send in "},
      {message::kInterceptedEnter, "intercepted keypad Enter send in "},
      {message::kInterceptedClick, "intercepted send-button click in "},
      {message::kPassingThrough, "--observe-only: passing through unmodified"},
      {message::kFoundSendButton, "found send button in "},
      {message::kFoundSendButtonTail, ", caching for future clicks"},
      {message::kWouldBlockStale, "--observe-only: would BLOCK (composer unreadable for over "},
      {message::kWouldBlockStaleTail, ") — passing through unmodified"},
      {message::kBlockStale, "BLOCK: composer unreadable for over "},
      {message::kBlockStaleTail, " — presumed selector breakage, suppressing send"},
      {message::kStaleIn, "s in "},
      {message::kWouldBlockClick, "--observe-only: would BLOCK send-button click in "},
      {message::kWouldBlockClickTail, " (composer unreadable) — passing through unmodified"},
      {message::kBlockClick, "BLOCK: send-button click in "},
      {message::kBlockClickTail,
       " while composer is unreadable — suppressing (no text available to verify)"},
      {message::kFailClosed,
       "fail-closed: daemon unreachable or malformed response — send suppressed"},
      {message::kRewriteFailed, "fail-closed: could not rewrite the composer — send suppressed"},
      {message::kDecisionFailed, "fail-closed: the send could not be decided — send suppressed: "},
      {message::kAllow, "allow — replaying send"},
      {message::kMask, "mask — rewriting composer, then replaying send"},
      {message::kBlock, "BLOCK: "},
      {message::kBlockTail, " — send suppressed, text left in composer"},
      {message::kDefaultBlockReason, "policy violation"},
      {message::kInspectConnectFailed, "ipc connect failed (daemon not running?) — failing closed"},
      {message::kAlertConnectFailed,
       "ipc alert connect failed (daemon not running?) — dashboard will not show this alert"},
      {message::kPreCachedSendButton, "(background) pre-cached send button for "},
      {message::kStaleWarning, "WARNING: "},
      {message::kStaleWarningTail,
       " has been frontmost for a while with no readable composer found. If this persists, its "
       "accessibility tree may not be activated (common right after the app (re)starts) — "
       "protection is not active for this app until it resolves. Click into its chat input to help "
       "trigger activation."},
      {message::kBreakageAlert, "Composer unreadable for over "},
      {message::kBreakageAlertLive,
       " — presumed UI-selector breakage. Sends are being blocked until this resolves."},
      {message::kBreakageAlertObserveOnly,
       " — presumed UI-selector breakage. Running in --observe-only: sends are NOT being blocked, "
       "this is detection-only."},
      {message::kModeObserveOnly, "mode: OBSERVE-ONLY (no suppression)"},
      {message::kModeLive, "mode: LIVE (will suppress + mask/allow/block real sends)"},
      {message::kLogFileFailed, "WARNING: {} — logging to standard output"},
      {message::kSocket, "socket: "},
      {message::kSocketFromMachineFile, "socket path from the machine configuration {}"},
      {message::kSocketByDefault, "socket path: the default"},
      {message::kSocketVariableIgnored,
       "ML_AGENT_SOCKET ignored: the machine configuration {} decides the socket path"},
      {message::kMovedMachineConfigIgnored,
       "ML_MANAGED_CONFIG ignored: the machine configuration is at {}"},
      {message::kMachineConfigUnusable,
       "WARNING: {} — the socket path is the default, and ML_AGENT_SOCKET is ignored"},
      {message::kTargets, "targets: "},
      {message::kTapActive,
       "tap active — waiting for Return in a target app's composer. Ctrl-C to stop."},
      {message::kPostEventsRefused,
       "WARNING: not allowed to post events, so no allowed or masked send can go out — turn it on "
       "in System Settings -> Privacy & Security -> Accessibility"},
      {message::kAccessibilityMissing,
       "permission missing: Accessibility (System Settings -> Privacy & Security -> "
       "Accessibility) — no send is checked; waiting for it"},
      {message::kListenMissing,
       "permission missing: Input Monitoring (System Settings -> Privacy & Security -> Input "
       "Monitoring) — the tap is made without it"},
      {message::kTapWaiting,
       "the event tap cannot be made — trying again every second (System Settings -> Privacy & "
       "Security -> Input Monitoring)"},
      {message::kTapWithoutPermissions, "tap made, but these permissions are missing: {}"},
      {message::kSecureInputOn,
       "Secure Event Input is on while {} is frontmost — no key reaches the tap, so its sends "
       "cannot be checked"},
      {message::kSecureInputOff, "Secure Event Input is off: keys reach the tap"},
      {message::kAccessibilityRevoked,
       "tap disabled: the Accessibility permission was revoked — it stays off, and no send is "
       "checked, until the permission is granted again"},
  };
  for (const auto& [constant, text] : cases) EXPECT_EQ(constant, text);
  EXPECT_EQ(kLogTag, "[companion] ");
}

}  // namespace
}  // namespace ml::companion
