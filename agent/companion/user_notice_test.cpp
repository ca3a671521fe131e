#include "agent/companion/user_notice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/companion/log_lines.h"
#include "agent/companion/notice_texts.h"
#include "agent/companion/testing/captured_lines.h"
#include "agent/companion/testing/send_scene.h"
#include "protocol/ipc_messages.h"

namespace ml::companion {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using namespace noticeText;

// The one place where the notices' fixed texts are written out: every other test names them.
TEST(NoticeTexts, ReadAsTheyAlwaysHave) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases{
      {kMaskedTitle, "Your message was masked before sending"},
      {kNotSentTitle, "Your message was not sent"},
      {kSensitiveData, "It held sensitive data."},
      {kTextKept, "Your text is still in the message box."},
      {kPolicyUnreachable, "Marrowlinden could not check it ("},
      {kPolicyUnreachableTail,
       "), so sending is paused until the policy service is reachable again."},
      {kDaemonUnreachable,
       "Marrowlinden could not check it, so sending is paused until the agent is reachable again."},
      {kNotMasked,
       "It held sensitive data, and the message box could not be rewritten to mask it."},
      {kUndecided, "Marrowlinden could not check it."},
      {kComposerUnreadable, "Marrowlinden cannot read the message box of "},
      {kComposerUnreadableTail, ", so sending from it is paused until it can again."},
      {kPermissionTitle, "Marrowlinden needs a permission"},
      {kAccessibilityMissing,
       "Your messages to ChatGPT Desktop and Claude Desktop are not checked until you turn "
       "Marrowlinden on in System Settings → Privacy & Security → Accessibility."},
      {kListenMissing,
       "Turn Marrowlinden on in System Settings → Privacy & Security → Input Monitoring, so that "
       "it can keep checking your messages."},
      {kPostMissing,
       "Checked messages cannot be sent until you turn Marrowlinden on in System Settings → "
       "Privacy & Security → Accessibility."},
      {kRevokedTitle, "Marrowlinden was switched off"},
      {kSecureInputTitle, "Marrowlinden cannot check your messages"},
      {kSecureInputOn,
       "Secure keyboard entry is on (a password field, a terminal or a password manager holds "
       "it), so messages you send from {} with the keyboard cannot be checked until it is off."},
      {kAccessibilityRevoked,
       "Its Accessibility permission was removed, so your messages are not checked until you "
       "turn it on again in System Settings → Privacy & Security → Accessibility."},
  };
  for (const auto& [constant, text] : cases) EXPECT_EQ(constant, text);
}

std::string kept(std::string_view first) {
  return std::string(first) + " " + std::string(kTextKept);
}

struct TextCase {
  const char* what;
  platform::Notification notification;
  std::string_view title;
  std::string body;
};

class Texts : public ::testing::TestWithParam<TextCase> {};

TEST_P(Texts, SayWhatHappenedAndWhyWithoutAValue) {
  EXPECT_EQ(GetParam().notification.title, GetParam().title);
  EXPECT_EQ(GetParam().notification.body, GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(
    Notices, Texts,
    ::testing::Values(
        TextCase{"masked", notice::masked("Sensitive data masked: email, credit_card"),
                 kMaskedTitle, "Sensitive data masked: email, credit_card"},
        TextCase{"masked_without_a_reason", notice::masked(""), kMaskedTitle,
                 std::string(kSensitiveData)},
        TextCase{"blocked", notice::blocked("Prompt blocked: it contains aws_access_key"),
                 kNotSentTitle, kept("Prompt blocked: it contains aws_access_key.")},
        TextCase{"blocked_with_a_full_stop", notice::blocked("Not allowed here."), kNotSentTitle,
                 kept("Not allowed here.")},
        TextCase{"blocked_without_a_reason", notice::blocked(std::nullopt), kNotSentTitle,
                 kept(std::string(message::kDefaultBlockReason) + ".")},
        TextCase{"control_plane_unreachable",
                 notice::blocked(std::string(kFailClosedPrefix) + "control plane unreachable"),
                 kNotSentTitle,
                 kept(std::string(kPolicyUnreachable) + "control plane unreachable" +
                      std::string(kPolicyUnreachableTail))},
        TextCase{"daemon_unreachable", notice::daemonUnreachable(), kNotSentTitle,
                 kept(kDaemonUnreachable)},
        TextCase{"not_masked", notice::notMasked(), kNotSentTitle, std::string(kNotMasked)},
        TextCase{"undecided", notice::undecided(), kNotSentTitle, kept(kUndecided)},
        TextCase{"composer_unreadable", notice::composerUnreadable("Claude.app"), kNotSentTitle,
                 kept(std::string(kComposerUnreadable) + "Claude.app" +
                      std::string(kComposerUnreadableTail))},
        TextCase{"secure_input", notice::secureInputOn("Claude.app"), kSecureInputTitle,
                 "Secure keyboard entry is on (a password field, a terminal or a password manager "
                 "holds it), so messages you send from Claude.app with the keyboard cannot be "
                 "checked until it is off."}),
    [](const auto& info) { return std::string(info.param.what); });

class Telling : public testing::SendScene {
 protected:
  void tell(const platform::Notification& notification) {
    const Services services{desk.platform(), daemon, log, companion->settings()};
    tellUser(services, context(), notification);
  }
};

TEST_F(Telling, TheSameNoticeWithinTheWindowIsShownOnce) {
  const auto blocked = notice::blocked("credentials found");
  const auto unreachable = notice::daemonUnreachable();
  tell(blocked);
  desk.loop.advance(kNoticeMergeWindow * 0.9);
  tell(blocked);
  EXPECT_THAT(desk.session.notificationsShown(), ElementsAre(blocked)) << "merged";

  desk.loop.advance(kNoticeMergeWindow * 0.1);
  tell(blocked);
  EXPECT_THAT(desk.session.notificationsShown(), ElementsAre(blocked, blocked))
      << "the window runs from the last one shown";

  tell(unreachable);
  tell(blocked);
  EXPECT_THAT(desk.session.notificationsShown(),
              ElementsAre(blocked, blocked, unreachable, blocked))
      << "another notice in between is news again";
  EXPECT_THAT(desk.transcript.lines(),
              ::testing::Contains(testing::notified(kNotSentTitle, kept("credentials found."))));
}

TEST_F(Telling, ObserveOnlyTellsNobody) {
  start(true);
  tell(notice::blocked("credentials found"));
  EXPECT_THAT(desk.session.notificationsShown(), IsEmpty());
}

}  // namespace
}  // namespace ml::companion
