#pragma once

// A process's environment variables, read once and passed on as a value, so that what depends
// on them can be tested with any environment.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ml {

// Variable name to value.
using Environment = std::map<std::string, std::string, std::less<>>;

// This process's environment, as it is at the call. An entry without "=" is left out.
Environment processEnvironment();

// The variable's value when it is set and not empty.
std::optional<std::string> nonEmptyVariable(const Environment& environment, std::string_view name);

}  // namespace ml
