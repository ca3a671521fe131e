/*
 * Copies environ into a map and looks names up there, treating an empty value as unset.
 */
#include "common/environment.h"

extern char** environ;

namespace ml {

Environment processEnvironment() {
  Environment environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    // The first "=" splits the entry: "A=b=c" gives A the value "b=c".
    const auto equals = variable.find('=');
    if (equals == std::string_view::npos) continue;
    // emplace keeps the earlier entry when a name comes twice.
    environment.emplace(variable.substr(0, equals), variable.substr(equals + 1));
  }
  return environment;
}

std::optional<std::string> nonEmptyVariable(const Environment& environment, std::string_view name) {
  const auto found = environment.find(name);
  if (found == environment.end() || found->second.empty()) return std::nullopt;
  return found->second;
}

}  // namespace ml
