#pragma once

// The three verdicts of the contract between the control plane, the daemon and the companion,
// in rising order of severity, and their words on the wire.

#include <array>
#include <optional>
#include <string_view>

namespace ml {

enum class Action { allow, mask, block };

inline constexpr std::array<std::string_view, 3> kActionWords{"allow", "mask", "block"};

constexpr std::string_view actionWord(Action action) {
  return kActionWords[static_cast<std::size_t>(action)];
}

// The action a word names, compared exactly: "Allow" names none.
constexpr std::optional<Action> actionNamed(std::string_view word) {
  for (std::size_t i = 0; i < kActionWords.size(); ++i) {
    if (kActionWords[i] == word) return static_cast<Action>(i);
  }
  return std::nullopt;
}

}  // namespace ml
