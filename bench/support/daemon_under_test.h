#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace ml::bench {

inline constexpr std::string_view kAgentToken = "bench-token";

// The built daemon program, run as its user runs it: its own HOME and socket in a fresh
// directory, the token set, the control plane at `backendURL`. Ready once it listens; ended
// with SIGTERM.
class DaemonUnderTest {
 public:
  explicit DaemonUnderTest(const std::string& backendURL);
  ~DaemonUnderTest();
  DaemonUnderTest(const DaemonUnderTest&) = delete;
  DaemonUnderTest& operator=(const DaemonUnderTest&) = delete;

  pid_t pid() const { return process_->pid(); }
  const std::string& socketPath() const { return socketPath_; }

 private:
  testing::TempDir home_;
  std::string socketPath_;
  std::unique_ptr<testing::ChildProcess> process_;
};

}  // namespace ml::bench
