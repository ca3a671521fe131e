#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <functional>
#include <future>

namespace ml::testing {

// Runs `io` until `done` holds. Long-lived parts keep timers of their own (the HTTP engine closes
// idle connections after a while), so running until no work is left could wait for those.
inline void runUntil(asio::io_context& io, const std::function<bool()>& done) {
  io.restart();
  while (!done()) io.run_one();
}

// Runs `task` on `io` until it has finished and returns its result.
template <class T>
T runToCompletion(asio::io_context& io, asio::awaitable<T> task) {
  auto result = asio::co_spawn(io, std::move(task), asio::use_future);
  runUntil(io,
           [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  return result.get();
}

}  // namespace ml::testing
