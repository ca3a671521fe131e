/*
 * Checks that the two conversions between Unix seconds and RFC 3339 text agree, and that the
 * reader refuses other forms.
 */
#include "common/time_text.h"

#include <gtest/gtest.h>

namespace ml {
namespace {

TEST(TimeText, WritesUtcToTheSecond) {
  EXPECT_EQ(rfc3339(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(rfc3339(1772357400), "2026-03-01T09:30:00Z");
}

TEST(TimeText, ReadsBackWhatItWrites) {
  // The largest value is 9999-12-31T23:59:59Z, the last second whose year has four digits and
  // whose text keeps the length the reader requires.
  for (const std::int64_t time :
       {std::int64_t{0}, std::int64_t{1772357400}, std::int64_t{253402300799}}) {
    EXPECT_EQ(fromRfc3339(rfc3339(time)), time) << time;
  }
}

TEST(TimeText, RefusesAnyOtherForm) {
  for (const std::string_view text :
       {"", "2026-03-01", "2026-03-01T09:30:00", "2026-03-01T09:30:00+01:00",
        "2026-03-01T09:30:00.5Z", "2026-02-30T09:30:00Z", "2026-13-01T09:30:00Z",
        "+026-03-01T09:30:00Z", "2026-03-01 09:30:00Z", "2026-03-01T09:30:00z"}) {
    EXPECT_EQ(fromRfc3339(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace ml
