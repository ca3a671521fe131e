#pragma once

// The machine's settings file, which an administrator (or a device-management script) writes as
// root. Both programs read it, for every user: what it sets, users cannot change, and while it
// is there no variable of theirs moves it or the socket.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/environment.h"
#include "common/result.h"
#include "common/settings_file.h"

namespace ml {

// Where a program looks for the machine file, and who must own it there. Both are fixed when the
// program is built (ML_MACHINE_CONFIG_PATH and ML_MACHINE_CONFIG_OWNER in CMake): the product's
// are a path only root may write to, and root.
struct MachineFilePlace {
  std::string path;
  uid_t owner;
};

// Names a machine file elsewhere, for trying fleet settings without root; ignored while a file
// is at the fixed place.
inline constexpr std::string_view kMachineConfigVariable = "ML_MANAGED_CONFIG";

struct MachineConfig {
  std::string path;
  FileConfig settings;
  // ML_MANAGED_CONFIG named another file, and the one at the fixed place overruled it.
  bool movedPathIgnored = false;
};

// The machine file in force: the one at `place` when anything is there, else the one that
// ML_MANAGED_CONFIG names (owned by the place's owner or by the user running the program), else
// none. A file that is there but cannot be read, fails readSettingsFile's checks or cannot be
// parsed is an error, whose text names the file: the administrator meant it to hold.
Result<std::optional<MachineConfig>> loadMachineConfig(const MachineFilePlace& place,
                                                       const Environment& environment);

}  // namespace ml
