/*
 * Tests loadSettings from the outside, with environments made up in each test rather than the
 * process's own. One test pins the defaults, one the precedence of the environment over the
 * settings file, one the rule for plain HTTP and one the error texts and kinds. Nearly every
 * environment sets a tokens file, directly or through the settings file, because loading stops
 * without one.
 */
#include "control-plane/service/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <tuple>

#include "tests/support/temp_dir.h"

namespace ml::cp {
namespace {

using ::testing::HasSubstr;

// Lets the tests write an environment as a map, to which they can add entries before loading.
Environment environmentOf(const std::map<std::string, std::string>& values) {
  return Environment(values.begin(), values.end());
}

TEST(Settings, DefaultsListenWhereTheDaemonLooks) {
  // The tokens file is the only setting without a default, so this is the smallest environment
  // that loads.
  const auto settings = loadSettings(environmentOf({{"ML_CP_TOKENS_FILE", "/etc/tokens"}}));
  ASSERT_TRUE(settings.ok()) << settings.error().text;
  EXPECT_EQ(settings->host, "127.0.0.1");
  EXPECT_EQ(settings->port, 4001);
  EXPECT_EQ(settings->tokensFile, "/etc/tokens");
  // Compares the whole start-up line, so a changed default or a new entry shows up here. The sizes
  // are written out: 8 << 20 is 8388608, 256 << 20 is 268435456, and a day is 86400 seconds.
  EXPECT_EQ(settings->describe(),
            "tokens=/etc/tokens policy=built-in database=control-plane.db maxBodyBytes=8388608 "
            "maxBodyBytesInFlight=268435456 mappingTtl=86400s retention=90d silentAfter=24h "
            "threads=64 "
            "requestTimeout=10s idleTimeout=75s "
            "maxHeaderBytes=16384 maxHeaderCount=64 maxConnections=10000 "
            "maxConnectionsPerAddress=256 admin=off");
}

TEST(Settings, TheEnvironmentOverridesTheFile) {
  testing::TempDir dir;
  // The stream is a temporary: it is destroyed at the end of this statement, which flushes and
  // closes the file before loadSettings opens it. Numbers are written as JSON strings, since they
  // are decoded into text fields.
  std::ofstream(dir / "settings.json")
      << R"({"listen":"0.0.0.0:8080","tokensFile":"t","adminTokensFile":"admins",)"
      << R"("database":"file.db","threads":"8",)"
      << R"("maxConnections":"500","idleTimeoutSeconds":"30",)"
      << R"("tlsCertFile":"file-cert.pem","tlsKeyFile":"file-key.pem"})";
  // Some settings are given in both places (database, idle timeout, TLS key), some in the file
  // alone (threads, maxConnections, certificate) and some in the environment alone, so that each
  // kind of merge is covered.
  const auto settings = loadSettings(environmentOf({{"ML_CP_SETTINGS", dir / "settings.json"},
                                                    {"ML_CP_DATABASE", "env.db"},
                                                    {"ML_CP_MAPPING_TTL_SECONDS", "60"},
                                                    {"ML_CP_RETENTION_DAYS", "30"},
                                                    {"ML_CP_SILENT_AFTER_HOURS", "72"},
                                                    {"ML_CP_MAX_DATABASE_MB", "512"},
                                                    {"ML_CP_IDLE_TIMEOUT_SECONDS", "20"},
                                                    {"ML_CP_REQUEST_TIMEOUT_SECONDS", "5"},
                                                    {"ML_CP_MAX_HEADER_BYTES", "8192"},
                                                    {"ML_CP_MAX_BODY_BYTES_IN_FLIGHT", "1048576"},
                                                    {"ML_CP_MAX_HEADER_COUNT", "32"},
                                                    {"ML_CP_MAX_CONNECTIONS_PER_ADDRESS", "16"},
                                                    {"ML_CP_TLS_KEY_FILE", "env-key.pem"},
                                                    {"ML_CP_ADMIN_TOKEN", "admin-secret"}}));
  ASSERT_TRUE(settings.ok()) << settings.error().text;
  EXPECT_EQ(settings->host, "0.0.0.0");
  EXPECT_EQ(settings->port, 8080);
  EXPECT_EQ(settings->database, "env.db");
  // Taken from the file, as no variable sets it.
  EXPECT_EQ(settings->threads, 8u);
  EXPECT_EQ(settings->mappingTtl, std::chrono::seconds(60));
  EXPECT_EQ(settings->retention, std::chrono::days(30));
  EXPECT_EQ(settings->silentAfter, std::chrono::hours(72));
  // Given in megabytes and kept in bytes: 512 << 20 is 536870912.
  EXPECT_EQ(settings->maxDatabaseBytes, std::optional<std::size_t>(512u << 20));
  // The file says 30 and the environment 20; the environment wins.
  EXPECT_EQ(settings->idleTimeout, std::chrono::seconds(20));
  EXPECT_EQ(settings->requestTimeout, std::chrono::seconds(5));
  EXPECT_EQ(settings->maxHeaderBytes, 8192u);
  EXPECT_EQ(settings->maxBodyBytesInFlight, 1048576u);
  EXPECT_EQ(settings->maxHeaderCount, 32u);
  EXPECT_EQ(settings->maxConnections, 500u);
  EXPECT_EQ(settings->maxConnectionsPerAddress, 16u);
  EXPECT_EQ(settings->adminToken, "admin-secret");
  EXPECT_EQ(settings->adminTokensFile, "admins");
  EXPECT_EQ(settings->tlsCertFile, "file-cert.pem");
  // The certificate comes from the file and the key from the environment: the rule that the two go
  // together is applied to the merged settings, not to each source.
  EXPECT_EQ(settings->tlsKeyFile, "env-key.pem");
  // The start-up line is meant for a log, so the administrator's token must not appear in it.
  EXPECT_THAT(settings->describe(), ::testing::Not(HasSubstr("admin-secret")));
  EXPECT_THAT(settings->describe(),
              ::testing::StartsWith(
                  "certificate=file-cert.pem key=env-key.pem tokens=t adminTokens=admins "));
  EXPECT_THAT(settings->describe(), ::testing::EndsWith(" admin=on"));
}

// Plain HTTP carries agents' tokens and prompts in the clear: it is served on an address that
// never leaves the machine, or where a setting says so; anywhere else only HTTPS.
TEST(Settings, PlainHttpOnlyOnLoopbackUnlessAllowed) {
  // The maps are named variables because Case keeps references to them; a temporary would be gone
  // before the loop reads it.
  const std::map<std::string, std::string> none;
  const std::map<std::string, std::string> allowed{{"ML_CP_ALLOW_PLAIN_HTTP", "1"}};
  // An explicit "false" is a valid flag and has to behave like an absent one.
  const std::map<std::string, std::string> refused{{"ML_CP_ALLOW_PLAIN_HTTP", "false"}};
  const std::map<std::string, std::string> certified{{"ML_CP_TLS_CERT_FILE", "cert.pem"},
                                                     {"ML_CP_TLS_KEY_FILE", "key.pem"}};
  struct Case {
    std::string listen;
    const std::map<std::string, std::string>& extra;
    bool accepted;
  };
  const Case cases[] = {
      {"127.0.0.1:4001", none, true},
      {"127.8.9.10:4001", none, true},
      {"LocalHost:4001", none, true},
      {"::1:4001", none, true},
      {"::ffff:127.0.0.1:4001", none, true},
      {"0.0.0.0:4001", none, false},
      {":4001", none, false},
      {"192.168.1.20:4001", none, false},
      {"::ffff:10.0.0.1:4001", none, false},
      {"control-plane.example:4001", none, false},
      {"0.0.0.0:4001", allowed, true},
      {"0.0.0.0:4001", refused, false},
      {"0.0.0.0:4001", certified, true},
  };
  for (const auto& c : cases) {
    // A copy, since the shared map must not carry one case's listen address into the next: emplace
    // would keep the old entry.
    auto environment = c.extra;
    environment.emplace("ML_CP_TOKENS_FILE", "t");
    environment.emplace("ML_CP_LISTEN", c.listen);
    const auto settings = loadSettings(environmentOf(environment));
    EXPECT_EQ(settings.ok(), c.accepted) << c.listen;
    // Looks into the error only when there is one; a case wrongly accepted has already failed
    // above.
    if (!c.accepted && !settings.ok()) {
      // The message quotes the host without its port, so the expected text is cut at the last
      // colon in the same way.
      EXPECT_THAT(settings.error().text,
                  HasSubstr("listen: \"" + c.listen.substr(0, c.listen.rfind(':')) +
                            "\" is not a loopback address"));
      EXPECT_EQ(settings.error().kind, ErrorKind::malformed);
    }
  }
}

// Each case breaks one thing and expects a piece of the message that leads the operator to it. A
// missing settings file is out of reach (unreachable); the other cases are bad input (malformed),
// a directory given as the settings file included.
TEST(Settings, NamesWhatIsWrong) {
  constexpr auto malformed = ErrorKind::malformed;
  const std::tuple<std::map<std::string, std::string>, std::string_view, ErrorKind> cases[] = {
      {{}, "no tokens file", malformed},
      {{{"ML_CP_TOKENS_FILE", "t"}, {"ML_CP_LISTEN", "4001"}}, "is not host:port", malformed},
      {{{"ML_CP_TOKENS_FILE", "t"}, {"ML_CP_LISTEN", "h:70000"}}, "has no valid port", malformed},
      {{{"ML_CP_TOKENS_FILE", "t"}, {"ML_CP_THREADS", "0"}},
       "threads: \"0\" is not a positive",
       malformed},
      {{{"ML_CP_TOKENS_FILE", "t"}, {"ML_CP_MAX_BODY_BYTES", "1k"}}, "maxBodyBytes", malformed},
      {{{"ML_CP_TOKENS_FILE", "t"}, {"ML_CP_RETENTION_DAYS", "0"}}, "retentionDays", malformed},
      {{{"ML_CP_TOKENS_FILE", "t"}, {"ML_CP_SILENT_AFTER_HOURS", "1.5"}},
       "silentAfterHours: \"1.5\" is not a positive number",
       malformed},
      {{{"ML_CP_TOKENS_FILE", "t"}, {"ML_CP_MAX_CONNECTIONS_PER_ADDRESS", "-1"}},
       "maxConnectionsPerAddress: \"-1\" is not a positive",
       malformed},
      {{{"ML_CP_SETTINGS", "/nonexistent/settings.json"}},
       "No such file or directory",
       ErrorKind::unreachable},
      {{{"ML_CP_SETTINGS", "/"}}, "/: not a regular file", malformed},
      {{{"ML_CP_TOKENS_FILE", "t"}, {"ML_CP_TLS_CERT_FILE", "c"}},
       "tlsCertFile and tlsKeyFile go together",
       malformed},
      {{{"ML_CP_TOKENS_FILE", "t"}, {"ML_CP_TLS_KEY_FILE", "k"}},
       "tlsCertFile and tlsKeyFile go together",
       malformed},
      {{{"ML_CP_TOKENS_FILE", "t"}, {"ML_CP_ALLOW_PLAIN_HTTP", "yes"}},
       "allowPlainHttp: \"yes\" is neither 1 nor 0",
       malformed},
  };
  for (const auto& [environment, message, kind] : cases) {
    const auto settings = loadSettings(environmentOf(environment));
    // Stops at the first case that loads after all, because the checks below need an error to
    // read.
    ASSERT_FALSE(settings.ok()) << message;
    EXPECT_THAT(settings.error().text, HasSubstr(message));
    EXPECT_EQ(settings.error().kind, kind) << message;
  }
}

}  // namespace
}  // namespace ml::cp
