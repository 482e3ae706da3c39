#include "core/timefmt.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/env.h"

namespace orv {
namespace {

class TimeTest : public ::testing::Test {
 protected:
  // Zones in the POSIX form, which Linux and Windows both read: "CET-1" is
  // one hour east of UTC.
  void SetZone(const char* tz) {
    testing::SetEnv("TZ", tz);
    tzset();
  }
  void TearDown() override {
    testing::UnsetEnv("TZ");
    tzset();
  }
};

Time At(int64_t secs, int64_t nanos = 0) {
  return Time(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(secs) +
                                                          std::chrono::nanoseconds(nanos)));
}

TEST_F(TimeTest, FormatsWithOffsetAndShortestFraction) {
  struct Case {
    const char* zone;
    int64_t nanos;
    const char* want;
  } cases[] = {
      {"UTC0", 0, "2025-03-07T13:05:09Z"},
      {"UTC0", 500000000, "2025-03-07T13:05:09.5Z"},
      {"UTC0", 123456789, "2025-03-07T13:05:09.123456789Z"},
      {"CET-1", 120000000, "2025-03-07T14:05:09.12+01:00"},
      {"NST3:30", 0, "2025-03-07T09:35:09-03:30"},
  };
  for (const Case& c : cases) {
    SetZone(c.zone);
    EXPECT_EQ(FormatTime(At(1741352709, c.nanos)), c.want) << c.zone;
  }
}

TEST_F(TimeTest, ParsesWhatItWritesAndOtherZones) {
  SetZone("CET-1");
  Time t = At(1741352709, 120000000);
  EXPECT_EQ(ParseTime(FormatTime(t)), t);
  EXPECT_EQ(ParseTime("2025-03-07T13:05:09.12Z"), t);
  EXPECT_EQ(ParseTime("2025-03-07T08:05:09.12-05:00"), t);
  for (const char* bad : {"", "2025-03-07", "2025-03-07T13:05:09", "2025-13-07T13:05:09Z",
                          "2025-03-07T13:05:09.Z", "2025-03-07T13:05:09Zx"}) {
    EXPECT_FALSE(ParseTime(bad).has_value()) << bad;
  }
}

TEST_F(TimeTest, LogStampIsLocalToTheSecond) {
  SetZone("CET-1");
  EXPECT_EQ(LogStamp(At(1741352709, 999999999)), "2025/03/07 14:05:09");
}

}  // namespace
}  // namespace orv
