/*
 * Checks the sequence of delays, their reset and which errno values lead to a wait.
 */
#include "common/accept_backoff.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace ml {
namespace {

using std::chrono::milliseconds;

TEST(AcceptBackoff, ResourceExhaustionWaitsDoublingUpToOneSecond) {
  AcceptBackoff backoff;
  const int outOfDescriptors = EMFILE;
  std::vector<long> delays;
  // Dereferencing the optional relies on EMFILE giving a delay on each call.
  for (int i = 0; i < 10; ++i) delays.push_back(backoff.afterFailure(outOfDescriptors)->count());
  EXPECT_EQ(delays, (std::vector<long>{5, 10, 20, 40, 80, 160, 320, 640, 1000, 1000}));

  // The delay stands at the 1000 ms cap here, so getting 5 again proves the reset.
  backoff.afterSuccess();
  EXPECT_EQ(backoff.afterFailure(ENOMEM), milliseconds(5));
}

TEST(AcceptBackoff, OnlyResourceExhaustionWaits) {
  AcceptBackoff backoff;
  for (int error : {ENFILE, ENOBUFS, ENOMEM}) {
    EXPECT_TRUE(backoff.afterFailure(error).has_value()) << error;
  }
  for (int error : {ECONNABORTED, EINTR, EPROTO}) {
    EXPECT_EQ(backoff.afterFailure(error), std::nullopt) << error;
  }
}

}  // namespace
}  // namespace ml
