#pragma once

// The companion off macOS: its whole program on the simulated desktop, played by the scenario
// file that ML_SIM_SCENARIO names ("-" for standard input).

#include <span>
#include <string>

#include "agent/companion/log.h"
#include "common/machine_config.h"

namespace ml::companion::scenario {

// The process's exit status: 2 when there is no scenario or it cannot be read or parsed (one
// line on standard error), else the companion's. The desktop's transcript goes to standard
// error as it happens. `machineFile` is where this build looks for the machine file.
int runOnSimulatedDesktop(std::span<const std::string> arguments, LineSink& log,
                          const MachineFilePlace& machineFile);

}  // namespace ml::companion::scenario
