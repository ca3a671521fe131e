#pragma once

// The agent's JSON settings files: each user's ~/.marrowlinden/config.json, and the machine's,
// which an administrator writes as root (machine_config.h). Both programs read the same record.

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <span>
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace ml {

// A file's settings; a field is empty when the file does not set it.
struct FileConfig {
  std::string Token;
  std::string BackendURL;
  std::string SocketPath;
  std::string CaFile;
};

// Settings take a few hundred bytes; a bound keeps a file linked to /dev/zero, or a huge one,
// from holding the program.
inline constexpr std::size_t kMaxSettingsFileBytes = 65536;

// The file's contents. It is opened once, without blocking (a FIFO would hold the start-up
// forever), and checked on the open descriptor, so that what is checked is what is read: a
// regular file of at most kMaxSettingsFileBytes and, when `owners` is not empty, owned by one of
// them and writable by its owner alone. A file that is not there fails as unreachable, one that
// fails a check as malformed, anything else as system; the text says why.
Result<std::string> readSettingsFile(const std::string& path, std::span<const uid_t> owners = {});

}  // namespace ml

namespace ml::json {

template <>
struct Layout<FileConfig> {
  using R = FileConfig;
  static constexpr std::array fields{
      Field<R>{"token", &R::Token}, Field<R>{"backendUrl", &R::BackendURL},
      Field<R>{"socketPath", &R::SocketPath}, Field<R>{"caFile", &R::CaFile}};
};

}  // namespace ml::json
