#include "agent/daemon/log_lines.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

namespace ml::agentd {
namespace {

// The one place where the daemon's fixed log texts and fail-closed reasons are written out: every
// other test names them.
TEST(LogLines, ReadAsTheyAlwaysHave) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases{
      {message::kStartupBackend, "[startup] backend="},
      {message::kStartupSocket, " socket="},
      {message::kStartupCA, " ca="},
      {message::kStartupFailed, "[startup] "},
      {message::kLogFileFailed, "[startup] {} — logging to standard error"},
      {message::kSocketFromMachineFile, "[startup] socket path from the machine configuration {}"},
      {message::kSocketByDefault, "[startup] socket path: the default"},
      {message::kSocketVariableIgnored,
       "[startup] ML_AGENT_SOCKET ignored: the machine configuration {} decides the socket path"},
      {message::kMovedMachineConfigIgnored,
       "[startup] ML_MANAGED_CONFIG ignored: the machine configuration is at {}"},
      {message::kListening, "[ipc] listening on "},
      {message::kAcceptError, "[ipc] accept error: "},
      {message::kReadError, "[ipc] read error: "},
      {message::kWriteError, "[ipc] write error: "},
      {message::kInspectFailed, "[uihook] inspect failed, failing closed: "},
      {message::kAlertFailed, "[uihook] alert failed to reach control plane: "},
      {message::kUnmaskFailed, "[uihook] unmask failed, returning masked text as-is: "},
      {message::kBlockedFailed, "[uihook] blocked-send report failed to reach control plane: "},
      {message::kReasonUnreachable, "control plane unreachable"},
      {message::kReasonMalformed, "malformed control plane response"},
      {message::kReasonInternalError, "internal error"},
      {message::kReasonStatus, "control plane returned "},
  };
  for (const auto& [constant, text] : cases) EXPECT_EQ(constant, text);
}

}  // namespace
}  // namespace ml::agentd
