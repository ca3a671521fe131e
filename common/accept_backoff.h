#pragma once

#include <chrono>
#include <optional>

namespace ml {

// How long a listener waits before accepting again after a failure. Failures for want of
// descriptors or memory persist until something is released, so retrying them at once would
// spin a core and flood the log: they wait 5 ms, doubling up to 1 s. Other failures are retried
// at once.
class AcceptBackoff {
 public:
  static constexpr std::chrono::milliseconds kFirstDelay{5};
  static constexpr std::chrono::milliseconds kMaxDelay{1000};

  // systemError: the errno of the failed accept (accept's failures are all the system's).
  std::optional<std::chrono::milliseconds> afterFailure(int systemError);
  void afterSuccess() { next_ = kFirstDelay; }

 private:
  std::chrono::milliseconds next_ = kFirstDelay;
};

}  // namespace ml
