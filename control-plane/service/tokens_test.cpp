/*
 * Checks the token tables through their public functions, mostly by parsing short texts and
 * comparing either the names found or the whole error, kind and message together. The load tests
 * write real files into a temporary directory and change their modes. The administrators' input is
 * mostly built with administratorLine and hexOf, so those tests also show that what the writer
 * produces is what the parser accepts. A digest written out as a constant keeps writer and parser
 * from drifting together unnoticed.
 */
#include "control-plane/service/tokens.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace ml::cp {
namespace {

using ::testing::HasSubstr;
using ::testing::Optional;

// The input mixes the layouts a hand-edited file may have: a comment, a blank line, indentation,
// repeated and trailing spaces, and a tab as separator.
TEST(AgentTokens, FindsTheAgentOfEachTokenAndNoOneElse) {
  const auto tokens = AgentTokens::parse(
      "# agents\n\ntok-alice-1 alice\n  tok-bob-2   bob  \ntok-carol-3\tcarol\n");
  ASSERT_TRUE(tokens.ok()) << tokens.error().text;
  EXPECT_EQ(tokens->size(), 3u);
  EXPECT_EQ(tokens->digests().names(), (std::vector<std::string>{"alice", "bob", "carol"}));
  EXPECT_THAT(tokens->agentFor("tok-alice-1").value(), Optional(std::string("alice")));
  EXPECT_THAT(tokens->agentFor("tok-bob-2").value(), Optional(std::string("bob")));
  // Near misses: nothing, a prefix, a trailing space, another letter case, and an agent's name in
  // place of a token. A lookup matches only the exact bytes.
  for (std::string_view wrong : {"", "tok-alice", "tok-alice-1 ", "TOK-ALICE-1", "alice"}) {
    EXPECT_EQ(tokens->agentFor(wrong).value(), std::nullopt) << wrong;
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
    // An ASSERT, so that the test stops before error() is asked of a result that holds a value.
    ASSERT_FALSE(tokens.ok()) << contents;
    EXPECT_EQ(tokens.error(), (Error{ErrorKind::malformed, std::string(message)}));
  }
}

TEST(AgentTokens, AByteOrderMarkIsNotPartOfTheFirstToken) {
  // The lookup below is the real check: with the mark kept, parsing would still succeed, but under
  // the digest of the mark and "tok-1" together. The \xBF escape ends only because "t" is no
  // hexadecimal digit; text starting with "a" would be drawn into it.
  const auto tokens = AgentTokens::parse("\xEF\xBB\xBFtok-1 alice\n");
  ASSERT_TRUE(tokens.ok()) << tokens.error().text;
  EXPECT_THAT(tokens->agentFor("tok-1").value(), Optional(std::string("alice")));
}

TEST(AgentTokens, LoadsOnlyAFileNoOneElseCanRead) {
  testing::TempDir dir;
  const std::string path = dir / "tokens";
  // The stream is a temporary, destroyed at the end of the statement, so the text is written out
  // and the file closed before load reads it.
  std::ofstream(path) << "tok-1 alice\n";
  ::chmod(path.c_str(), 0644);
  // Mode 0644 lets group and others read. The same file is loaded again at 0600, so the mode is
  // all that differs between refusal and success.
  const auto open = AgentTokens::load(path);
  ASSERT_FALSE(open.ok());
  EXPECT_THAT(open.error().text, HasSubstr("make it mode 0600"));
  EXPECT_EQ(open.error().kind, ErrorKind::malformed);

  ::chmod(path.c_str(), 0600);
  const auto loaded = AgentTokens::load(path);
  ASSERT_TRUE(loaded.ok()) << loaded.error().text;
  EXPECT_THAT(loaded->agentFor("tok-1").value(), Optional(std::string("alice")));

  // A file that is not there has the kind unreachable, unlike the malformed of a file that is
  // there but refused.
  const auto missing = AgentTokens::load(dir / "missing");
  EXPECT_THAT(missing.error().text, HasSubstr("No such file or directory"));
  EXPECT_EQ(missing.error().kind, ErrorKind::unreachable);

  // A FIFO would hold start-up until someone wrote to it, deaf to SIGTERM.
  const std::string fifo = dir / "fifo";
  // Made with mode 0600, so that the refusal must come from the file's type and not from its
  // permissions.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(AgentTokens::load(fifo).error(),
            (Error{ErrorKind::malformed, fifo + ": not a regular file"}));
  EXPECT_EQ(AgentTokens::load(dir.path()).error(),
            (Error{ErrorKind::malformed, dir.path() + ": not a regular file"}));
}

// The digest of "tok-1", as `control-plane --admin-token-digest` and sha256sum give it.
constexpr std::string_view kDigestOfTok1 =
    "65dcf16ea3dfa49069628089eb4a75483070f5584b2a21ee64912b5f621f12da";

TEST(Administrators, FindsTheAdministratorOfEachTokenAndNoOneElse) {
  // Written in upper case to show that the parser takes either case, where administratorLine
  // writes lower case.
  const std::string tok2Upper = [] {
    std::string hex = hexOf(digestOf("tok-2").value());
    for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return hex;
  }();
  const auto administrators = Administrators::parse("\xEF\xBB\xBF# administrators\n\n" +
                                                    administratorLine("tok-1", "alice").value() +
                                                    "  " + tok2Upper + "\tbob  \n");
  ASSERT_TRUE(administrators.ok()) << administrators.error().text;
  EXPECT_EQ(administrators->size(), 2u);
  EXPECT_THAT(administrators->administratorFor("tok-1").value(), Optional(std::string("alice")));
  EXPECT_THAT(administrators->administratorFor("tok-2").value(), Optional(std::string("bob")));
  // The last entry is the digest of alice's own token: presented as a token it is hashed again and
  // finds no one. The list's type is spelled out because literals and a string_view together give
  // no single type to deduce.
  for (const std::string_view wrong : std::initializer_list<std::string_view>{
           "", "tok-", "tok-1 ", "TOK-1", "alice", kDigestOfTok1}) {
    EXPECT_EQ(administrators->administratorFor(wrong).value(), std::nullopt) << wrong;
  }
}

// The whole message is compared, so the case with "tok-2" where a digest belongs also proves that
// the token is not repeated in the error.
TEST(Administrators, RefusesFilesItCannotTrustWithoutEchoingWhatTheyHold) {
  const std::string alice = administratorLine("tok-1", "alice").value();
  const std::string digest = hexOf(digestOf("tok-2").value());
  const std::string notADigest =
      ": not a token's digest (64 hexadecimal digits); control-plane --admin-token-digest NAME "
      "writes the line";
  // The wrong digests are close to right: 63 digits, 65 digits, and 64 characters starting with
  // "g". The line `alice` twice clashes in both digest and name and is reported as the digest,
  // which add compares first. The pairs own their strings, since views of these concatenated
  // temporaries would dangle.
  const std::pair<std::string, std::string> cases[] = {
      {digest + "\n", "line 1: want a token's digest and an administrator's name"},
      {digest + " bob extra\n", "line 1: want a token's digest and an administrator's name"},
      {alice + "tok-2 bob\n", "line 2" + notADigest},
      {alice + digest.substr(1) + " bob\n", "line 2" + notADigest},
      {alice + digest + "0 bob\n", "line 2" + notADigest},
      {alice + "g" + digest.substr(1) + " bob\n", "line 2" + notADigest},
      {alice + alice, "line 2: digest given twice"},
      {alice + digest + " alice\n", "line 2: administrator alice given twice"},
      {"# nobody\n", "no administrators"},
  };
  for (const auto& [contents, message] : cases) {
    const auto administrators = Administrators::parse(contents);
    ASSERT_FALSE(administrators.ok()) << contents;
    EXPECT_EQ(administrators.error(), (Error{ErrorKind::malformed, message}));
  }
}

// Mode 0604 opens the file to others but not to the group, so the refusal here rests on the bits
// for others alone.
TEST(Administrators, LoadsOnlyAFileNoOneElseCanRead) {
  testing::TempDir dir;
  const std::string path = dir / "admins";
  std::ofstream(path) << administratorLine("tok-1", "alice").value();
  ::chmod(path.c_str(), 0604);
  EXPECT_EQ(Administrators::load(path).error(),
            (Error{ErrorKind::malformed, path + ": readable by others; make it mode 0600"}));
  ::chmod(path.c_str(), 0600);
  const auto loaded = Administrators::load(path);
  ASSERT_TRUE(loaded.ok()) << loaded.error().text;
  EXPECT_THAT(loaded->administratorFor("tok-1").value(), Optional(std::string("alice")));
}

// The refused calls must leave the table unchanged: had the first kept "admin" or the second kept
// the digest of "tok-2", the third call, which uses both, would clash.
TEST(Administrators, OneMoreGivenByTokenIsToldApartFromTheFilesOwn) {
  auto administrators = Administrators::parse(administratorLine("tok-1", "alice").value()).value();
  EXPECT_EQ(
      administrators.add("tok-1", "admin").error(),
      (Error{ErrorKind::malformed, "administrator admin's token is also another administrator's"}));
  EXPECT_EQ(administrators.add("tok-2", "alice").error(),
            (Error{ErrorKind::malformed, "administrator alice given twice"}));
  EXPECT_TRUE(administrators.add("tok-2", "admin").ok());
  EXPECT_THAT(administrators.administratorFor("tok-2").value(), Optional(std::string("admin")));
  EXPECT_THAT(administrators.administratorFor("tok-1").value(), Optional(std::string("alice")));
}

TEST(Administrators, ALineIsWrittenOnlyForWhatAFileAndABearerHeaderCanCarry) {
  // Compared with a fixed digest, so a change of hash or digit order shows even if writer and
  // parser still agree with each other.
  EXPECT_EQ(administratorLine("tok-1", "alice").value(), std::string(kDigestOfTok1) + " alice\n");
  // The last case is a token with its newline still attached, as when a whole line is read from a
  // file.
  const std::pair<std::pair<std::string_view, std::string_view>, std::string_view> refused[] = {
      {{"tok-1", ""}, "\"\": an administrator's name is one word"},
      {{"tok-1", "alice smith"}, "\"alice smith\": an administrator's name is one word"},
      {{"", "alice"}, "the token is empty or not one word"},
      {{"tok 1", "alice"}, "the token is empty or not one word"},
      {{"tok-1\n", "alice"}, "the token is empty or not one word"},
  };
  for (const auto& [input, message] : refused) {
    EXPECT_EQ(administratorLine(input.first, input.second).error(),
              (Error{ErrorKind::malformed, std::string(message)}));
  }
}

// Only "tok-2" is in both tables, as dave's and as bob's. The table the method is called on gives
// the first name of the pair, so swapping the two would give bob, then dave.
TEST(NamedDigests, FindsTheFirstDigestTwoTablesShare) {
  const auto agents = AgentTokens::parse("tok-1 alice\ntok-2 bob\n").value();
  const auto administrators = Administrators::parse(administratorLine("tok-9", "carol").value() +
                                                    administratorLine("tok-2", "dave").value())
                                  .value();
  EXPECT_EQ(administrators.digests().firstShared(agents.digests()),
            std::optional(std::pair<std::string, std::string>("dave", "bob")));
  EXPECT_EQ(agents.digests().firstShared(AgentTokens::parse("tok-3 x\n")->digests()), std::nullopt);
}

TEST(Tokens, RandomTokensAreLongAndFresh) {
  const std::string a = randomToken().value();
  // 32 random bytes at two digits each make 64 characters.
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, randomToken().value());
  EXPECT_TRUE(sameDigest(digestOf(a).value(), digestOf(a).value()));
  EXPECT_FALSE(sameDigest(digestOf(a).value(), digestOf(a + "x").value()));
  // The well-known SHA-256 test value for "abc", which pins both the hash and the digit order of
  // hexOf.
  EXPECT_EQ(hexOf(digestOf("abc").value()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace ml::cp
