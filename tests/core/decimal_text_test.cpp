/*
 * Tests parse_signed_decimal. It accepts one optional sign followed only by digits, leading zeros
 * included, across the full signed 64-bit range. It gives no value for text one past the maximum,
 * empty text, a bare sign, surrounding spaces, an exponent or a doubled sign.
 */
#include "core/decimal_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include <optional>
#include <string>

namespace talmosk::core {
namespace decimal_text_test {

TEST(DecimalText, SignedDecimalsInsideTheSigned64BitRange) {
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"3", 3},
      {"+3", 3},
      {"-2", -2},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {" 3", std::nullopt},
      {"3 ", std::nullopt},
      {"1e3", std::nullopt},
      {"+-1", std::nullopt},
  };
  // The text is streamed with each check so a failing row names its input.
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_signed_decimal(text), expected) << text;
}

}  // namespace decimal_text_test
}  // namespace talmosk::core
