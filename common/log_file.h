#pragma once

// Where a program started by launchd writes its lines. A LaunchAgent's property list cannot name
// a path under each user's home, and a shell between launchd and the program would make the
// LaunchAgent start an Apple binary in place of the bundle's, which the managed login items
// match by its team; so each program opens its own log when asked to.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/environment.h"
#include "common/result.h"

namespace ml {

inline constexpr std::string_view kLogFileOption = "--log-file";

// The path that follows --log-file on the command line (the whole of it, the program's name
// included), "~" at its head standing for the home directory: HOME, or the user's entry in the
// password database when HOME is unset or empty. Nothing when the option is not given; the
// option without a path fails as malformed.
Result<std::optional<std::string>> logFileOption(std::span<const std::string> arguments,
                                                 const Environment& environment);

// Opens the log at `path` for appending and makes it the process's standard output and standard
// error, so that every line the program, or a library under it, writes lands there. Missing
// directories are created with mode 0700, the file with mode 0600, and an existing file is made
// 0600: the companion's log holds the start of composer texts. Only a regular file is taken. On
// a failure the outputs stay as they were, and the error names the path.
Result<void> redirectOutputToLogFile(const std::string& path);

// Both, for a program's main: nothing to do without the option.
Result<void> logToFileIfAsked(std::span<const std::string> arguments,
                              const Environment& environment);

}  // namespace ml
