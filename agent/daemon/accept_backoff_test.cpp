#include "agent/daemon/accept_backoff.h"

#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <cerrno>

namespace ml::agentd {
namespace {

using std::chrono::milliseconds;

// Errors as asio reports them from a failed accept.
std::error_code systemError(int number) {
  return {number, asio::error::get_system_category()};
}

TEST(AcceptBackoff, ResourceExhaustionWaitsDoublingUpToOneSecond) {
  AcceptBackoff backoff;
  const std::error_code outOfDescriptors = systemError(EMFILE);
  std::vector<long> delays;
  for (int i = 0; i < 10; ++i) delays.push_back(backoff.afterFailure(outOfDescriptors)->count());
  EXPECT_EQ(delays, (std::vector<long>{5, 10, 20, 40, 80, 160, 320, 640, 1000, 1000}));

  backoff.afterSuccess();
  EXPECT_EQ(backoff.afterFailure(systemError(ENOMEM)), milliseconds(5));
}

TEST(AcceptBackoff, OnlyResourceExhaustionWaits) {
  AcceptBackoff backoff;
  for (int error : {ENFILE, ENOBUFS, ENOMEM}) {
    EXPECT_TRUE(backoff.afterFailure(systemError(error)).has_value()) << error;
  }
  for (int error : {ECONNABORTED, EINTR, EPROTO}) {
    EXPECT_EQ(backoff.afterFailure(systemError(error)), std::nullopt) << error;
  }
}

}  // namespace
}  // namespace ml::agentd
