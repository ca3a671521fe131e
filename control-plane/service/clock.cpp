#include "control-plane/service/clock.h"

#include <chrono>

namespace ml::cp {

UnixSeconds systemClock() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace ml::cp
