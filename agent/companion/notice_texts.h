#pragma once

// The fixed texts of the notifications the user is shown (user_notice.h). Texts that carry
// values are split where the values go; the functions that build the notifications put the
// pieces together.

#include <string_view>

namespace ml::companion::noticeText {

inline constexpr std::string_view kMaskedTitle = "Your message was masked before sending";
inline constexpr std::string_view kNotSentTitle = "Your message was not sent";

// A masked send whose verdict gave no reason.
inline constexpr std::string_view kSensitiveData = "It held sensitive data.";
// Ends every notice of a send held back with its text in the composer.
inline constexpr std::string_view kTextKept = "Your text is still in the message box.";

// The daemon's own block when the control plane gave no answer, around what went wrong.
inline constexpr std::string_view kPolicyUnreachable = "Marrowlinden could not check it (";
inline constexpr std::string_view kPolicyUnreachableTail =
    "), so sending is paused until the policy service is reachable again.";
inline constexpr std::string_view kDaemonUnreachable =
    "Marrowlinden could not check it, so sending is paused until the agent is reachable again.";
inline constexpr std::string_view kNotMasked =
    "It held sensitive data, and the message box could not be rewritten to mask it.";
inline constexpr std::string_view kUndecided = "Marrowlinden could not check it.";
// The permissions, each said once when it is found missing.
inline constexpr std::string_view kPermissionTitle = "Marrowlinden needs a permission";
inline constexpr std::string_view kAccessibilityMissing =
    "Your messages to ChatGPT Desktop and Claude Desktop are not checked until you turn "
    "Marrowlinden on in System Settings → Privacy & Security → Accessibility.";
inline constexpr std::string_view kListenMissing =
    "Turn Marrowlinden on in System Settings → Privacy & Security → Input Monitoring, so that it "
    "can keep checking your messages.";
inline constexpr std::string_view kPostMissing =
    "Checked messages cannot be sent until you turn Marrowlinden on in System Settings → Privacy "
    "& Security → Accessibility.";
inline constexpr std::string_view kRevokedTitle = "Marrowlinden was switched off";
inline constexpr std::string_view kAccessibilityRevoked =
    "Its Accessibility permission was removed, so your messages are not checked until you turn "
    "it on again in System Settings → Privacy & Security → Accessibility.";

// The placeholder is the application's name.
inline constexpr std::string_view kSecureInputTitle = "Marrowlinden cannot check your messages";
inline constexpr std::string_view kSecureInputOn =
    "Secure keyboard entry is on (a password field, a terminal or a password manager holds it), "
    "so messages you send from {} with the keyboard cannot be checked until it is off.";

// Around the application's name.
inline constexpr std::string_view kComposerUnreadable =
    "Marrowlinden cannot read the message box of ";
inline constexpr std::string_view kComposerUnreadableTail =
    ", so sending from it is paused until it can again.";

}  // namespace ml::companion::noticeText
