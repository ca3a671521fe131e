#pragma once

// Secure Event Input. While a password field, some terminals or a password manager hold it,
// the system gives no key to any event tap, so a Return in a target application reaches it
// unseen. The companion cannot prevent that; it tells the user and the health report, once per
// stretch of time in which it is on while a target application is frontmost.

#include <optional>
#include <string>

#include "agent/companion/services.h"
#include "agent/companion/tap_context.h"

namespace ml::companion {

// Belongs to the background discovery and is used by its ticks alone, one at a time; it reaches
// the context only through the main queue, and only when the state changes.
class SecureInputWatch {
 public:
  SecureInputWatch(const Services& services, TapContext& context)
      : services_(services), context_(context) {}

  // Each tick, with the frontmost target application's bundle identifier, or nothing when no
  // target application is frontmost. IsSecureEventInputEnabled is asked only for a target.
  void tick(const std::optional<std::string>& frontTarget);

 private:
  const Services& services_;
  TapContext& context_;
  bool on_ = false;
};

}  // namespace ml::companion
