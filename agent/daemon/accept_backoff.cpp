#include "agent/daemon/accept_backoff.h"

#include <algorithm>
#include <asio/error.hpp>
#include <cerrno>

namespace ml::agentd {

std::optional<std::chrono::milliseconds> AcceptBackoff::afterFailure(std::error_code error) {
  if (error.category() != asio::error::get_system_category()) return std::nullopt;
  switch (error.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM: {
      const auto delay = next_;
      next_ = std::min(next_ * 2, kMaxDelay);
      return delay;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace ml::agentd
