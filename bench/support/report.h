#pragma once

#include <fmt/format.h>

#include <exception>
#include <string_view>

namespace ml::bench {

// scripts/bench.sh gathers the lines that start with this into its summary.
inline constexpr std::string_view kSummaryPrefix = "summary: ";

inline std::string_view goalState(bool met) {
  return met ? "met" : "NOT met";
}

// Runs a benchmark's body; a failure is printed, not thrown, and ends the program with 1.
template <class Body>
int runBenchmark(Body body) {
  try {
    body();
    return 0;
  } catch (const std::exception& error) {
    fmt::print(stderr, "benchmark failed: {}\n", error.what());
    return 1;
  }
}

}  // namespace ml::bench
