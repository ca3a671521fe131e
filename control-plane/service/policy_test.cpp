/*
 * Checks the policy's defaults, its reading of a JSON document, and the verdicts that decide draws
 * from findings. Findings are made up by at(), with no text behind them, because decide looks at
 * their kinds and passes their positions on unread. Expected messages are formatted from the same
 * constants the code uses, so a new wording does not break these tests.
 */
#include "control-plane/service/policy.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "control-plane/service/log_lines.h"

namespace ml::cp {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The length of 5 is arbitrary; only the begin tells two findings of one kind apart.
Finding at(Kind kind, std::size_t begin) {
  return Finding{kind, begin, begin + 5};
}

TEST(Policy, ByDefaultBlocksCredentialsAndMasksPersonalData) {
  const Policy policy;
  for (Kind kind : allKinds()) {
    EXPECT_EQ(policy.actionFor(kind),
              kindInfo(kind).category == Category::credential ? Action::block : Action::mask)
        << kindInfo(kind).name;
  }
}

TEST(Policy, AFileOverridesTheKindsItNames) {
  // Two kinds are overridden, one loosened and one tightened. iban and jwt are not named, so they
  // show that both defaults, mask and block, survive a document.
  const auto policy = Policy::fromJson(R"({"email":"allow","payment_card":"block"})");
  ASSERT_TRUE(policy.ok()) << policy.error().text;
  EXPECT_EQ(policy->actionFor(Kind::email), Action::allow);
  EXPECT_EQ(policy->actionFor(Kind::paymentCard), Action::block);
  EXPECT_EQ(policy->actionFor(Kind::iban), Action::mask);
  EXPECT_EQ(policy->actionFor(Kind::jwt), Action::block);
}

TEST(Policy, RefusesWhatItCannotReadRatherThanWeakeningSilently) {
  // The first three are JSON objects with a bad member: a misspelt kind, an unknown action and a
  // value that is no string. The last two are not a complete JSON object at all.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"emial":"allow"})", "unknown kind \"emial\""},
      {R"({"email":"permit"})", "kind \"email\" needs"},
      {R"({"email":1})", "kind \"email\" needs"},
      {R"(["email"])", ""},
      {R"({"email":"allow")", ""},
  };
  for (const auto& [document, message] : cases) {
    const auto policy = Policy::fromJson(document);
    // ASSERT rather than EXPECT, as the lines below read an error that a policy read successfully
    // would not have.
    ASSERT_FALSE(policy.ok()) << document;
    EXPECT_THAT(policy.error().text, HasSubstr(message)) << document;
    EXPECT_EQ(policy.error().kind, ErrorKind::malformed) << document;
  }
}

TEST(Decide, TheStrictestActionWinsAndTheMessageNamesKindsOnly) {
  const Policy policy;
  struct Case {
    std::vector<Finding> findings;
    Action action;
    std::string_view risk;
    std::string message;
  };
  // Two emails and a phone number name "email" once. In the last case github_token comes before
  // email although it is found later, since the message follows the order of the kinds. It also
  // names email, which alone would only be masked: a blocked prompt's message lists each kind
  // found.
  const Case cases[] = {
      {{}, Action::allow, "low", ""},
      {{at(Kind::email, 0), at(Kind::phone, 10), at(Kind::email, 20)},
       Action::mask,
       "medium",
       fmt::format(message::kMaskedVerdict, "email, phone")},
      {{at(Kind::email, 0), at(Kind::githubToken, 10)},
       Action::block,
       "high",
       fmt::format(message::kBlockedVerdict, "github_token, email")},
  };
  for (const auto& c : cases) {
    const Verdict verdict = decide(policy, c.findings);
    EXPECT_EQ(verdict.action, c.action);
    EXPECT_EQ(verdict.riskLevel, c.risk);
    EXPECT_EQ(verdict.message, c.message);
  }
}

TEST(Decide, MasksOnlyTheKindsThePolicyMasks) {
  const auto policy = Policy::fromJson(R"({"phone":"allow"})");
  ASSERT_TRUE(policy.ok());
  // The phone number is allowed, so it is reported among the kinds found, but it is neither handed
  // on for masking nor named in the message as masked.
  const Verdict verdict = decide(*policy, {at(Kind::email, 0), at(Kind::phone, 10)});
  EXPECT_EQ(verdict.action, Action::mask);
  EXPECT_THAT(verdict.kinds, ElementsAre(Kind::email, Kind::phone));
  EXPECT_THAT(verdict.toMask, ElementsAre(at(Kind::email, 0)));
  EXPECT_THAT(verdict.message, Not(HasSubstr("phone")));
}

}  // namespace
}  // namespace ml::cp
