#include "agent/companion/scenario/simulated_desktop.h"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "agent/companion/platform/sim/desktop.h"
#include "agent/companion/scenario/player.h"
#include "agent/companion/scenario/scenario.h"
#include "agent/companion/startup.h"

extern char** environ;

namespace ml::companion::scenario {
namespace {

constexpr std::string_view kScenarioVariable = "ML_SIM_SCENARIO";
constexpr std::string_view kStandardInput = "-";
constexpr int kUsageStatus = 2;

platform::Environment processEnvironment() {
  platform::Environment environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    const auto equals = variable.find('=');
    if (equals == std::string_view::npos) continue;
    environment.emplace(variable.substr(0, equals), variable.substr(equals + 1));
  }
  return environment;
}

// As NSHomeDirectory: HOME, or else the user's entry in the password database.
std::string homeDirectory() {
  if (const char* home = std::getenv("HOME")) return home;
  if (const passwd* user = ::getpwuid(::getuid())) return user->pw_dir;
  return "/";
}

std::variant<Scenario, ParseError> readScenario(const std::string& path) {
  if (path == kStandardInput) return parse(std::cin);
  std::ifstream file(path);
  if (!file) return ParseError{0, fmt::format("cannot be read: {}", std::strerror(errno))};
  return parse(file);
}

}  // namespace

int runOnSimulatedDesktop(std::span<const std::string> arguments, LineSink& log) {
  const char* path = std::getenv(std::string(kScenarioVariable).c_str());
  if (path == nullptr) {
    fmt::print(stderr, "companion: no desktop to watch: set {} to a scenario file\n",
               kScenarioVariable);
    return kUsageStatus;
  }
  auto scenario = readScenario(path);
  if (const auto* error = std::get_if<ParseError>(&scenario)) {
    fmt::print(stderr, "companion: scenario {}:{}: {}\n", path, error->line, error->what);
    return kUsageStatus;
  }

  sim::Desktop desk;
  desk.session.setEnvironment(processEnvironment());
  desk.session.setHomeDirectory(homeDirectory());
  desk.transcript.follow([](const std::string& line) { fmt::print(stderr, "{}\n", line); });
  Player player(desk, std::get<Scenario>(std::move(scenario)));
  return player.play([&] { return runCompanion(desk.platform(), arguments, log); });
}

}  // namespace ml::companion::scenario
