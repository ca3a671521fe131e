#include "agent/companion/user_notice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/common/ipc_messages.h"
#include "agent/companion/testing/send_scene.h"

namespace ml::companion {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view kNotSent = "Your message was not sent";

struct TextCase {
  const char* what;
  platform::Notification notification;
  std::string_view title;
  std::string_view body;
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
                 "Your message was masked before sending",
                 "Sensitive data masked: email, credit_card"},
        TextCase{"masked_without_a_reason", notice::masked(""),
                 "Your message was masked before sending", "It held sensitive data."},
        TextCase{"blocked", notice::blocked("Prompt blocked: it contains aws_access_key"), kNotSent,
                 "Prompt blocked: it contains aws_access_key. Your text is still in the message "
                 "box."},
        TextCase{"blocked_with_a_full_stop", notice::blocked("Not allowed here."), kNotSent,
                 "Not allowed here. Your text is still in the message box."},
        TextCase{"blocked_without_a_reason", notice::blocked(std::nullopt), kNotSent,
                 "policy violation. Your text is still in the message box."},
        TextCase{"control_plane_unreachable",
                 notice::blocked(std::string(kFailClosedPrefix) + "control plane unreachable"),
                 kNotSent,
                 "Marrowlinden could not check it (control plane unreachable), so sending is "
                 "paused until the policy service is reachable again. Your text is still in the "
                 "message box."},
        TextCase{"daemon_unreachable", notice::daemonUnreachable(), kNotSent,
                 "Marrowlinden could not check it, so sending is paused until the agent is "
                 "reachable again. Your text is still in the message box."},
        TextCase{"not_masked", notice::notMasked(), kNotSent,
                 "It held sensitive data, and the message box could not be rewritten to mask "
                 "it."},
        TextCase{"undecided", notice::undecided(), kNotSent,
                 "Marrowlinden could not check it. Your text is still in the message box."},
        TextCase{"composer_unreadable", notice::composerUnreadable("Claude.app"), kNotSent,
                 "Marrowlinden cannot read the message box of Claude.app, so sending from it is "
                 "paused until it can again. Your text is still in the message box."}),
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
              ::testing::Contains("[desktop] notification \"Your message was not sent\" "
                                  "\"credentials found. Your text is still in the message box.\""));
}

TEST_F(Telling, ObserveOnlyTellsNobody) {
  start(true);
  tell(notice::blocked("credentials found"));
  EXPECT_THAT(desk.session.notificationsShown(), IsEmpty());
}

}  // namespace
}  // namespace ml::companion
