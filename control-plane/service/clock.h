#pragma once

// The control plane's time: every time it records or shows is read from a Clock, so that tests
// set the time instead of waiting for it.

#include <functional>

#include "control-plane/service/incident.h"

namespace ml::cp {

using Clock = std::function<UnixSeconds()>;

// The system's wall clock, in whole seconds.
UnixSeconds systemClock();

}  // namespace ml::cp
