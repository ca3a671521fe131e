/*
 * Pins the wording of the server's log lines, error answers and program output by comparing each
 * constant with a literal copy. A changed text therefore has to be changed in both places, which
 * keeps an accidental edit from passing unnoticed.
 */
#include "control-plane/server/log_lines.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

namespace ml::cp {
namespace {

// The one place where the server's fixed texts are written out: every other test names them.
TEST(ServerLogLines, ReadAsTheyAlwaysHave) {
  // The texts are compared unformatted, so a "{}" added, dropped or moved fails here as well.
  // Nothing collects the constants by itself: a new one is covered only once it gets a row in this
  // table.
  const std::vector<std::pair<std::string_view, std::string_view>> cases{
      {message::kStartupFailed, "[startup] {}"},
      {message::kListening, "[startup] listening on {} {}"},
      {message::kDraining, "[shutdown] draining requests in progress"},
      {message::kStoppedStarting, "[shutdown] stopped during start-up"},
      {message::kServerFailed, "[shutdown] the server stopped accepting on its own"},
      {message::kReloaded, "[reload] tokens and policy read again"},
      {message::kReloadRefused, "[reload] {}; the files in force stay"},
      {message::kAcceptFailed, "[http] accept: {}"},
      {message::kHandlerThrew, "[http] {} {}: {}"},
      {message::kAuthFailed, "[auth] {}"},
      {message::kAdminRequest, "[admin] {} {} {} {}"},
      {message::kAdminFailed, "[admin] {}"},
      {message::kAlertFailed, "[alert] {}"},
      {message::kUnmaskFailed, "[unmask] {}"},
      {message::kInternalError, "internal error"},
      {message::kNotFound, "not found"},
      {message::kMethodNotAllowed, "method not allowed"},
      {message::kBadRequest, "bad request"},
      {message::kBodyTooLarge, "request body too large"},
      {message::kHeaderTooLarge, "request header fields too large"},
      {message::kLengthRequired, "length required"},
      {message::kUnsupportedContentEncoding, "unsupported content encoding"},
      {message::kUnsupportedTransferEncoding, "unsupported transfer encoding"},
      {message::kTooManyConnections, "too many connections"},
      {message::kServerBusy, "too many request bodies in progress"},
      {message::kUnauthorized, "missing or unknown bearer token"},
      {message::kInvalidJson, "invalid JSON: {}"},
      {message::kUnknownMappingToken, "unknown or expired mapping token"},
      {message::kNoSuchAlertGroup, "no such alert group"},
      {message::kWantAlertGroupState, "state: want all, active or acknowledged"},
      {message::kUsage,
       "usage: control-plane (settings in the environment)\n"
       "       control-plane --admin-token-digest NAME < token\n"},
      {message::kCannotWriteAdministratorLine, "control-plane: {}\n"},
  };
  // The comparison is of the characters, not of addresses. EXPECT lets the loop go on after a
  // mismatch, so one run reports every text that differs, and the two texts printed show which row
  // it was.
  for (const auto& [constant, text] : cases) EXPECT_EQ(constant, text);
}

}  // namespace
}  // namespace ml::cp
