#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "agent/companion/platform/platform.h"

namespace ml::companion {

// Runs `step` on the main thread and waits for its result: how work on another queue reads or
// changes the TapContext. Never call it on the main thread, where syncOnMain would never return.
template <class Step>
auto onMain(platform::MainThread& mainThread, Step step) -> decltype(step()) {
  using Result = decltype(step());
  if constexpr (std::is_void_v<Result>) {
    mainThread.syncOnMain(step);
  } else {
    std::optional<Result> result;
    mainThread.syncOnMain([&] { result.emplace(step()); });
    return std::move(*result);
  }
}

}  // namespace ml::companion
