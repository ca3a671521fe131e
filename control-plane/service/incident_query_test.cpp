#include "control-plane/service/incident_query.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "control-plane/service/log_lines.h"

namespace ml::cp {
namespace {

constexpr UnixSeconds kNow = 1'800'000'000;

Result<IncidentQuery> parse(std::map<std::string, std::string> parameters,
                            IncidentLimits limits = kIncidentPageLimits) {
  return parseIncidentQuery(parameters, kNow, limits);
}

TEST(IncidentQuery, WithoutParametersIsTheLastWeekAPageAtATime) {
  const auto query = parse({});
  ASSERT_TRUE(query.ok());
  EXPECT_EQ(query->filter.since, kNow - 7 * 24 * 3600);
  EXPECT_EQ(query->filter.until, std::nullopt);
  EXPECT_FALSE(query->filter.agent || query->filter.agentSearch || query->filter.app ||
               query->filter.action || query->filter.kind);
  EXPECT_EQ(query->before, std::nullopt);
  EXPECT_EQ(query->limit, 50);
  EXPECT_EQ(parse({}, kIncidentExportLimits)->limit, 50'000);
}

TEST(IncidentQuery, TakesEveryFilterAndEmptyValuesAsAbsent) {
  const auto query = parse({{"agent", "alice"},
                            {"search", "Al"},
                            {"app", "com.openai.codex"},
                            {"action", "block"},
                            {"kind", "us_ssn"},
                            {"since", "0"},
                            {"until", "253402300799"},
                            {"before", "1799999999.42"},
                            {"limit", "500"}});
  ASSERT_TRUE(query.ok()) << query.error().text;
  EXPECT_EQ(query->filter.agent, "alice");
  EXPECT_EQ(query->filter.agentSearch, "Al");
  EXPECT_EQ(query->filter.app, "com.openai.codex");
  EXPECT_EQ(query->filter.action, "block");
  EXPECT_EQ(query->filter.kind, "us_ssn");
  EXPECT_EQ(query->filter.since, 0);
  EXPECT_EQ(query->filter.until, 253'402'300'799);
  EXPECT_EQ(query->before, (IncidentCursor{1'799'999'999, 42}));
  EXPECT_EQ(query->limit, 500);

  const auto empty = parse({{"agent", ""}, {"kind", ""}, {"limit", ""}});
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->filter.agent || empty->filter.kind);
  EXPECT_EQ(empty->limit, 50);
}

TEST(IncidentQuery, ACursorComesBackAsItWasGiven) {
  const IncidentCursor cursor{1'799'999'999, 9'000'000'000};
  EXPECT_EQ(parse({{"before", cursorText(cursor)}})->before, cursor);
}

struct RefusalCase {
  std::string name;
  std::string value;
  std::string error;
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, SayWhichParameterAndWhatItTakes) {
  const auto query = parse({{GetParam().name, GetParam().value}});
  ASSERT_FALSE(query.ok());
  EXPECT_EQ(query.error(), (Error{ErrorKind::malformed, GetParam().error}));
}

const std::string kLimit = fmt::format(message::kWantLimit, kIncidentPageLimits.maxLimit);
const std::string kSince = fmt::format(message::kWantUnixSeconds, "since", kMaxUnixSeconds);
const std::string kBefore(message::kWantCursor);

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    ::testing::Values(
        RefusalCase{"limit", "0", kLimit}, RefusalCase{"limit", "501", kLimit},
        RefusalCase{"limit", "-1", kLimit}, RefusalCase{"limit", "1e2", kLimit},
        RefusalCase{"limit", "99999999999999999999", kLimit}, RefusalCase{"since", "-5", kSince},
        RefusalCase{"since", std::to_string(kMaxUnixSeconds + 1), kSince},
        RefusalCase{"since", "yesterday", kSince},
        RefusalCase{"until", "1.5",
                    fmt::format(message::kWantUnixSeconds, "until", kMaxUnixSeconds)},
        RefusalCase{"until", "1", std::string(message::kWantUntilAfterSince)},
        RefusalCase{"action", "allow", std::string(message::kWantAction)},
        RefusalCase{"action", "Block", std::string(message::kWantAction)},
        RefusalCase{"kind", "ssn", std::string(message::kWantKind)},
        RefusalCase{"agent", std::string(257, 'a'), fmt::format(message::kWantBytes, "agent", 256)},
        RefusalCase{"search", std::string(257, 'a'),
                    fmt::format(message::kWantBytes, "search", 256)},
        RefusalCase{"app", std::string(1025, 'a'), fmt::format(message::kWantBytes, "app", 1024)},
        RefusalCase{"before", "42", kBefore}, RefusalCase{"before", "1.0", kBefore},
        RefusalCase{"before", "x.1", kBefore},
        RefusalCase{"agnet", "alice", fmt::format(message::kUnknownIncidentParameter, "agnet")}));

TEST(IncidentQuery, TheExportTakesAsManyAsItsOwnBound) {
  EXPECT_EQ(parse({{"limit", "50000"}}, kIncidentExportLimits)->limit, 50'000);
  EXPECT_EQ(parse({{"limit", "50001"}}, kIncidentExportLimits).error().text,
            fmt::format(message::kWantLimit, 50'000));
}

}  // namespace
}  // namespace ml::cp
