#include "common/machine_config.h"

#include <fmt/format.h>
#include <unistd.h>

#include <array>

namespace ml {
namespace {

constexpr std::string_view kCannotBeRead = "machine configuration {} cannot be read: {}";
constexpr std::string_view kMalformed = "machine configuration {} is malformed: {}";

Result<MachineConfig> parse(const std::string& path, const Result<std::string>& contents) {
  if (!contents) {
    return Error{contents.error().kind, fmt::format(kCannotBeRead, path, contents.error().text)};
  }
  auto settings = json::decode<FileConfig>(*contents, json::Framing::single);
  if (!settings) {
    return Error{settings.error().kind, fmt::format(kMalformed, path, settings.error().text)};
  }
  return MachineConfig{path, std::move(*settings)};
}

Result<std::optional<MachineConfig>> inForce(Result<MachineConfig> config) {
  if (!config) return config.error();
  return std::optional<MachineConfig>(std::move(*config));
}

}  // namespace

Result<std::optional<MachineConfig>> loadMachineConfig(const MachineFilePlace& place,
                                                       const Environment& environment) {
  const auto moved = nonEmptyVariable(environment, kMachineConfigVariable);
  const std::array fixedOwner{place.owner};
  auto atPlace = readSettingsFile(place.path, fixedOwner);
  if (atPlace || atPlace.error().kind != ErrorKind::unreachable) {
    auto config = parse(place.path, atPlace);
    if (config) config->movedPathIgnored = moved && *moved != place.path;
    return inForce(std::move(config));
  }
  if (!moved) return std::optional<MachineConfig>{};
  const std::array movedOwners{place.owner, ::geteuid()};
  auto elsewhere = readSettingsFile(*moved, movedOwners);
  if (!elsewhere && elsewhere.error().kind == ErrorKind::unreachable) {
    return std::optional<MachineConfig>{};
  }
  return inForce(parse(*moved, elsewhere));
}

}  // namespace ml
