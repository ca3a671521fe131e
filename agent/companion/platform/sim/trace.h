#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ml::companion::sim {

// Every platform call the companion makes on the simulated desktop, one readable line each
// ("copy AXRole composer", "sleep 0.1"), in the order the calls were made. Both the main
// thread and the discovery thread write to it.
class Trace {
 public:
  void add(std::string line);
  std::vector<std::string> lines() const;
  std::size_t count(std::string_view line) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace ml::companion::sim
