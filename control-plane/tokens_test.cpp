#include "control-plane/tokens.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace ml::cp {
namespace {

using ::testing::HasSubstr;
using ::testing::Optional;

TEST(AgentTokens, FindsTheAgentOfEachTokenAndNoOneElse) {
  const auto tokens = AgentTokens::parse(
      "# agents\n\ntok-alice-1 alice\n  tok-bob-2   bob  \ntok-carol-3\tcarol\n");
  ASSERT_TRUE(tokens.ok()) << tokens.error().message;
  EXPECT_EQ(tokens->size(), 3u);
  EXPECT_THAT(tokens->agentFor("tok-alice-1"), Optional(std::string("alice")));
  EXPECT_THAT(tokens->agentFor("tok-bob-2"), Optional(std::string("bob")));
  for (std::string_view wrong : {"", "tok-alice", "tok-alice-1 ", "TOK-ALICE-1", "alice"}) {
    EXPECT_EQ(tokens->agentFor(wrong), std::nullopt) << wrong;
  }
}

TEST(AgentTokens, RefusesFilesItCannotTrust) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"tok-1\n", "line 1: want a token and an agent name"},
      {"tok-1 alice extra\n", "line 1: want a token and an agent name"},
      {"tok-1 alice\ntok-1 bob\n", "line 2: token given twice"},
      {"tok-1 alice\ntok-2 alice\n", "line 2: agent alice given twice"},
      {"# nothing\n", "no tokens"},
  };
  for (const auto& [contents, message] : cases) {
    const auto tokens = AgentTokens::parse(contents);
    ASSERT_FALSE(tokens.ok()) << contents;
    EXPECT_EQ(tokens.error().message, message);
  }
}

TEST(AgentTokens, AByteOrderMarkIsNotPartOfTheFirstToken) {
  const auto tokens = AgentTokens::parse("\xEF\xBB\xBFtok-1 alice\n");
  ASSERT_TRUE(tokens.ok()) << tokens.error().message;
  EXPECT_THAT(tokens->agentFor("tok-1"), Optional(std::string("alice")));
}

TEST(AgentTokens, LoadsOnlyAFileNoOneElseCanRead) {
  testing::TempDir dir;
  const std::string path = dir / "tokens";
  std::ofstream(path) << "tok-1 alice\n";
  ::chmod(path.c_str(), 0644);
  const auto open = AgentTokens::load(path);
  ASSERT_FALSE(open.ok());
  EXPECT_THAT(open.error().message, HasSubstr("make it mode 0600"));

  ::chmod(path.c_str(), 0600);
  const auto loaded = AgentTokens::load(path);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  EXPECT_THAT(loaded->agentFor("tok-1"), Optional(std::string("alice")));

  EXPECT_THAT(AgentTokens::load(dir / "missing").error().message,
              HasSubstr("No such file or directory"));

  // A FIFO would hold start-up until someone wrote to it, deaf to SIGTERM.
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(AgentTokens::load(fifo).error().message, fifo + ": not a regular file");
  EXPECT_EQ(AgentTokens::load(dir.path()).error().message, dir.path() + ": not a regular file");
}

TEST(Tokens, RandomTokensAreLongAndFresh) {
  const std::string a = randomToken();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, randomToken());
  EXPECT_TRUE(sameDigest(digestOf(a), digestOf(a)));
  EXPECT_FALSE(sameDigest(digestOf(a), digestOf(a + "x")));
  EXPECT_EQ(hexOf(digestOf("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace ml::cp
