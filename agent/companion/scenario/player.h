#pragma once

// Plays a scenario on the simulated desktop: the lines before `run` set the desktop up, `run`
// starts the companion, and the lines after it are played on the running desktop, from inside
// its run loop, one at a time with the desktop quiet in between.

#include <functional>
#include <map>
#include <string>

#include "agent/companion/platform/sim/desktop.h"
#include "agent/companion/scenario/scenario.h"

namespace ml::companion::scenario {

class Player {
 public:
  Player(sim::Desktop& desk, Scenario scenario);

  // Plays the whole scenario; `startCompanion` is the companion's `main`, and its result is
  // returned.
  int play(const std::function<int()>& startCompanion);

 private:
  void playActing();
  void apply(const Action& action);
  sim::Node& element(const std::string& id) { return elements_.at(id); }
  // An element, or an application's element.
  sim::Node elementOrApp(const std::string& id);

  sim::Desktop& desk_;
  const Scenario scenario_;
  std::size_t next_ = 0;
  std::map<std::string, sim::App, std::less<>> apps_;
  std::map<std::string, sim::Node, std::less<>> elements_;
  std::map<std::string, std::string, std::less<>> appOfElement_;
  std::map<std::string, platform::Rect, std::less<>> frames_;
};

}  // namespace ml::companion::scenario
