#pragma once

// Reading the control plane's own files (settings, tokens, policy) at start-up.

#include <string>

#include "common/result.h"

namespace ml::cp {

// The whole file, when it is a regular file that can be read. Anything else (a FIFO, a device,
// a directory) is refused at once: start-up must never wait on a file that does not end.
// `requirePrivate` also refuses a file that group or others may read or write.
Result<std::string> readStartUpFile(const std::string& path, bool requirePrivate = false);

}  // namespace ml::cp
