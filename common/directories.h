#pragma once

#include <string>

#include "common/result.h"

namespace ml {

// The directory that holds `path`: "." for a bare name, "/" for a name in the root.
std::string parentDirectory(const std::string& path);

// Creates `directory` and its missing parents with mode 0700, the user's alone; existing ones
// keep their modes. Fails, of kind system, with "mkdir <directory>: <the system's reason>".
Result<void> makeDirectories(const std::string& directory);

}  // namespace ml
