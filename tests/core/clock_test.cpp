/*
 * Tests get_unix_time_ms, which reads whichever clock is active and returns whole milliseconds
 * since the epoch as decimal text, clamping times before the epoch to "0". A ScopedClock makes a
 * ManualClock fixed at a chosen time the active clock for as long as the guard lives. Once the
 * guard is gone, the system clock is read again.
 */
#include "core/clock.hpp"

#include <gtest/gtest.h>

namespace talmosk::core {
namespace clock_test {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(UnixTimeMs, FollowsTheActiveClockWithTruncationAndNoNegatives) {
  struct Case {
    nanoseconds since_epoch;
    const char* expected;
  };
  const Case cases[] = {
      {nanoseconds(-1), "0"},                             // before 1970
      {-milliseconds(86'400'000), "0"},                   // a day before 1970
      {nanoseconds(0), "0"},                              // the epoch itself
      {milliseconds(1999) + nanoseconds(999'999), "1999"},  // 1970-01-01T00:00:01.999Z, truncated
      {milliseconds(1'765'000'000'123), "1765000000123"},  // present-day, thirteen digits
  };
  for (const Case& row : cases) {
    // duration_cast truncates toward zero, so on a clock whose tick is coarser than a nanosecond
    // the one-nanosecond-early row lands exactly on the epoch; it reads "0" either way.
    ManualClock clock(SystemTime(std::chrono::duration_cast<SystemTime::duration>(row.since_epoch)));
    ScopedClock scoped(clock);
    EXPECT_EQ(get_unix_time_ms(), row.expected) << row.since_epoch.count();
  }
}

TEST(UnixTimeMs, ScopedClockRestoresTheSystemClock) {
  {
    ManualClock clock{SystemTime{}};
    ScopedClock scoped(clock);
    EXPECT_EQ(get_unix_time_ms(), "0");
  }
  // Back on the real clock the reading is the present time, which this test expects to be thirteen
  // digits long.
  EXPECT_EQ(get_unix_time_ms().size(), 13u);
}

}  // namespace clock_test
}  // namespace talmosk::core
