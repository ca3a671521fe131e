/*
 * Turns the errno of a failed accept into a wait, advancing the stored delay only for shortage
 * errors.
 */
#include "common/accept_backoff.h"

#include <algorithm>
#include <cerrno>

namespace ml {

std::optional<std::chrono::milliseconds> AcceptBackoff::afterFailure(int systemError) {
  switch (systemError) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM: {
      const auto delay = next_;
      // 640 ms doubles to 1280 and is cut to 1000.
      next_ = std::min(next_ * 2, kMaxDelay);
      return delay;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace ml
