#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <optional>

namespace ml::testing {

// Runs `io` until `done` holds. Long-lived parts keep timers of their own (the HTTP engine closes
// idle connections after a while), so running until no work is left could wait for those.
inline void runUntil(asio::io_context& io, const std::function<bool()>& done) {
  io.restart();
  while (!done()) io.run_one();
}

// Runs `task` on `io` until it has finished and returns its result, which need not be
// default-constructible (a Result is not).
template <class T>
T runToCompletion(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> result;
  auto finished = asio::co_spawn(
      io,
      [&result, task = std::move(task)]() mutable -> asio::awaitable<void> {
        result.emplace(co_await std::move(task));
      },
      asio::use_future);
  runUntil(io,
           [&] { return finished.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  finished.get();
  return std::move(*result);
}

}  // namespace ml::testing
