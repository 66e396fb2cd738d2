/*
 * Captures stderr to check that log_line and log_linef put "tal-mosk: " before each message, that
 * log_plain_line writes it bare, and that each ends in one newline.
 */
#include "core/log.hpp"

#include <gtest/gtest.h>

namespace talmosk::core {
namespace log_test {

TEST(LogLine, PrefixedAndPlainLinesAreWholeLines) {
  ::testing::internal::CaptureStderr();
  log_line("dev telemetry enqueue failed: disk full");
  log_linef("count {} of {}", 1, 2);
  log_plain_line("OpenTelemetry export not started: no endpoint");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tal-mosk: dev telemetry enqueue failed: disk full\n"
            "tal-mosk: count 1 of 2\n"
            "OpenTelemetry export not started: no endpoint\n");
}

// The message is passed as text, not as a format string, so its braces print as they are.
TEST(LogLine, BracesInTheMessageAreNotFormatted) {
  ::testing::internal::CaptureStderr();
  log_line("{\"a\":1} {}");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tal-mosk: {\"a\":1} {}\n");
}

}  // namespace log_test
}  // namespace talmosk::core
