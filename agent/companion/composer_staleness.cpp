#include "agent/companion/composer_staleness.h"

namespace ml::companion {

platform::Seconds staleDuration(const std::string& bundleID, const TapContext& context,
                                platform::WallTime now) {
  if (const auto match = context.lastComposerMatch.find(bundleID);
      match != context.lastComposerMatch.end()) {
    return now - match->second;
  }
  if (const auto unmatched = context.firstSeenUnmatched.find(bundleID);
      unmatched != context.firstSeenUnmatched.end()) {
    return now - unmatched->second;
  }
  return platform::Seconds{0};
}

bool selectorBreakageSuspected(const std::string& bundleID, const TapContext& context,
                               platform::WallTime now, platform::Seconds threshold) {
  return staleDuration(bundleID, context, now) > threshold;
}

}  // namespace ml::companion
