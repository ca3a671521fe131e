#include "agent/companion/scenario/simulated_desktop.h"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

#include "agent/companion/platform/sim/desktop.h"
#include "agent/companion/scenario/player.h"
#include "agent/companion/scenario/scenario.h"
#include "agent/companion/startup.h"

namespace ml::companion::scenario {
namespace {

constexpr std::string_view kScenarioVariable = "ML_SIM_SCENARIO";
constexpr std::string_view kStandardInput = "-";
constexpr int kUsageStatus = 2;

// As NSHomeDirectory: HOME, or else the user's entry in the password database.
std::string homeDirectory(const Environment& environment) {
  if (const auto home = environment.find("HOME"); home != environment.end()) return home->second;
  if (const passwd* user = ::getpwuid(::getuid())) return user->pw_dir;
  return "/";
}

Result<Scenario> readScenario(const std::string& path) {
  if (path == kStandardInput) return parse(std::cin);
  std::ifstream file(path);
  if (!file) {
    return scenarioError(ErrorKind::unreachable, 0,
                         fmt::format("cannot be read: {}", std::strerror(errno)));
  }
  return parse(file);
}

}  // namespace

int runOnSimulatedDesktop(std::span<const std::string> arguments, LineSink& log,
                          const MachineFilePlace& machineFile) {
  Environment environment = processEnvironment();
  const auto variable = environment.find(kScenarioVariable);
  if (variable == environment.end()) {
    fmt::print(stderr, "companion: no desktop to watch: set {} to a scenario file\n",
               kScenarioVariable);
    return kUsageStatus;
  }
  const std::string path = variable->second;
  auto scenario = readScenario(path);
  if (!scenario) {
    fmt::print(stderr, "companion: scenario {}:{}\n", path, scenario.error().text);
    return kUsageStatus;
  }

  sim::Desktop desk;
  desk.session.setHomeDirectory(homeDirectory(environment));
  desk.session.setEnvironment(std::move(environment));
  desk.transcript.follow([](const std::string& line) { fmt::print(stderr, "{}\n", line); });
  Player player(desk, std::move(scenario).value());
  return player.play([&] { return runCompanion(desk.platform(), arguments, log, machineFile); });
}

}  // namespace ml::companion::scenario
