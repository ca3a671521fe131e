/*
 * Feeds whole queries to decodeQuery and compares the complete map, so an extra or missing
 * parameter fails as surely as a wrong value.
 */
#include "control-plane/server/query_decoder.h"

#include <gtest/gtest.h>

namespace ml::cp {
namespace {

using Parameters = std::map<std::string, std::string>;

TEST(QueryDecoder, DecodesAFormsQuery) {
  struct Case {
    std::string query;
    Parameters parameters;
  };
  // The case with a zero byte gives its length, 2, because a string built from the bare literal
  // would end at the zero.
  const Case cases[] = {
      {"", {}},
      {"limit=5&name=a%2Fb+c&flag", {{"limit", "5"}, {"name", "a/b c"}, {"flag", ""}}},
      {"a%3Db=c%26d", {{"a=b", "c&d"}}},
      {"x=%e2%82%AC", {{"x", "\xE2\x82\xAC"}}},
      {"x=%00y", {{"x", std::string("\0y", 2)}}},
      {"&&x=1&", {{"x", "1"}}},
      {"x=", {{"x", ""}}},
      {"=v", {{"", "v"}}},
      {"x=1&x=2", {{"x", "1"}}},
      {"x=a=b", {{"x", "a=b"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeQuery(c.query), c.parameters) << c.query;
}

// A '%' that does not start a byte is text, however the query ends.
TEST(QueryDecoder, KeepsAPercentThatStartsNoByte) {
  // In %4%41 the first '%' is followed by 4 and '%', so it is kept and the scan moves on by one
  // character; %41 then gives A, hence %4A.
  const std::pair<std::string, std::string> cases[] = {
      {"x=100%", "100%"}, {"x=%4", "%4"},     {"x=%g1", "%g1"},
      {"x=%%41", "%A"},   {"x=%+20", "% 20"}, {"x=%4%41", "%4A"},
  };
  for (const auto& [query, value] : cases) {
    EXPECT_EQ(decodeQuery(query), (Parameters{{"x", value}})) << query;
  }
}

}  // namespace
}  // namespace ml::cp
