/*
 * Pins the wording of the service layer's fixed texts, so that a changed constant fails here until
 * the copy is changed too. A table pairs each constant with its text written out, and one loop
 * compares the two sides.
 */
#include "control-plane/service/log_lines.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

namespace ml::cp {
namespace {

// The one place where the service's fixed texts are written out: every other test names them.
TEST(ServiceLogLines, ReadAsTheyAlwaysHave) {
  // Adjacent literals are joined before the comparison, so a text may be broken at another place
  // than in the header: "could not " and "make a mapping token" give the same text as a break
  // after "could not make ". The space at the break must stay on one side of it. Nothing lists the
  // constants by itself, so a new one is checked only once it has a row here.
  const std::vector<std::pair<std::string_view, std::string_view>> cases{
      {message::kMaskNotStored,
       "[inspect] the masked values could not be stored, so the prompt is blocked: {}"},
      {message::kNoMappingToken,
       "[inspect] no mapping token could be made, so the prompt is blocked: {}"},
      {message::kVerdictsUnrecorded,
       "[inspect] {} verdicts went out unrecorded ({} since start-up): {}"},
      {message::kPurgeFailed, "[purge] {}"},
      {message::kBlockedVerdict, "Prompt blocked: it contains {}"},
      {message::kMaskedVerdict, "Sensitive data masked: {}"},
      {message::kKindSeparator, ", "},
      {message::kMaskNotStoredVerdict,
       "Prompt blocked: its sensitive data could not be masked, as the control plane cannot store "
       "the values"},
      {message::kMaskTokenFailedVerdict,
       "Prompt blocked: its sensitive data could not be masked, as the control plane could not "
       "make a mapping token"},
      {message::kConversationFullVerdict,
       "Prompt blocked: this conversation already holds as many masked values as it may; start a "
       "new one"},
      {message::kUnknownReason, "unknown reason: \"{}\""},
      {message::kWantRfc3339, "time: expected RFC 3339 in UTC, such as 2026-03-01T09:30:00Z"},
      {message::kParameterMissing, "{}: missing"},
      {message::kWantNumberTo, "{}: want a whole number from {} to {}"},
      {message::kWantNumberFrom, "{}: want a whole number from {} up"},
      {message::kWantBytes, "{}: expected 1 to {} bytes"},
      {message::kWantAction, "action: expected \"mask\" or \"block\""},
      {message::kWantKind, "kind: expected the identifier of a kind, such as \"us_ssn\""},
      {message::kWantUnixSeconds, "{}: expected Unix seconds from 0 to {}"},
      {message::kWantCursor, "before: expected the \"next\" cursor of a previous answer"},
      {message::kWantLimit, "limit: expected a whole number from 1 to {}"},
      {message::kWantUntilAfterSince, "until: expected a time after since"},
      {message::kUnknownIncidentParameter,
       "unknown parameter \"{}\": the incidents take agent, search, app, action, kind, since, "
       "until, before and limit"},
  };
  // The views compare by their characters, not their addresses, and EXPECT_EQ carries on after a
  // mismatch, so one run shows each text that differs.
  for (const auto& [constant, text] : cases) EXPECT_EQ(constant, text);
}

}  // namespace
}  // namespace ml::cp
