// Reading a typed attribute back from a stored OTLP/JSON span.
#include "telemetry/otlp_attribute.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace talmosk::telemetry {
namespace otlp_attribute_test {

using core::Json;

// Each case parses one OTLP/JSON KeyValue and compares the optional result. nullopt means the
// attribute is dropped. The table shows the key is trimmed but a string value is not. stringValue
// is tried before intValue, and intValue before doubleValue and boolValue. intValue must be JSON
// text holding a whole signed 64-bit decimal: an optional sign, no blanks, and not a JSON number.
TEST(OtlpJsonAttribute, ReadsTheFirstUsableValueInOrder) {
  // The minimum's magnitude is one past int64 max, so this case shows the negative bound parses
  // without overflowing.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* name;
    const char* input;
    std::optional<OtlpAttribute> expected;
  };
  // "9223372036854775808" is int64 max plus one. Alone it yields nullopt, but next to boolValue
  // the reader moves on to the bool instead of failing the whole attribute.
  const Case cases[] = {
      {"key trimmed, string kept", R"({"key": "  a.b ", "value": {"stringValue": "  x  "}})",
       OtlpAttribute{"a.b", std::string("  x  ")}},
      {"smallest int", R"({"key": "k", "value": {"intValue": "-9223372036854775808"}})", OtlpAttribute{"k", kMin}},
      {"plus sign", R"({"key": "k", "value": {"intValue": "+42"}})", OtlpAttribute{"k", std::int64_t{42}}},
      {"string beats int", R"({"key": "k", "value": {"stringValue": "s", "intValue": "1"}})",
       OtlpAttribute{"k", std::string("s")}},
      {"bad int falls to double", R"({"key": "k", "value": {"intValue": "1.5", "doubleValue": 2}})",
       OtlpAttribute{"k", 2.0}},
      {"bad int falls to bool", R"({"key": "k", "value": {"intValue": "9223372036854775808", "boolValue": false}})",
       OtlpAttribute{"k", false}},
      {"double", R"({"key": "k", "value": {"doubleValue": 250.5}})", OtlpAttribute{"k", 250.5}},
      {"overflow alone", R"({"key": "k", "value": {"intValue": "9223372036854775808"}})", std::nullopt},
      {"lone sign", R"({"key": "k", "value": {"intValue": "-"}})", std::nullopt},
      {"empty int text", R"({"key": "k", "value": {"intValue": ""}})", std::nullopt},
      {"spaced int text", R"({"key": "k", "value": {"intValue": " 1"}})", std::nullopt},
      {"int as a number", R"({"key": "k", "value": {"intValue": 1}})", std::nullopt},
      {"blank key", R"({"key": " \t", "value": {"stringValue": "x"}})", std::nullopt},
      {"empty key", R"({"key": "", "value": {"stringValue": "x"}})", std::nullopt},
      {"key not a string", R"({"key": 1, "value": {"stringValue": "x"}})", std::nullopt},
      {"no value", R"({"key": "k"})", std::nullopt},
      {"array value unread", R"({"key": "k", "value": {"arrayValue": {"values": []}}})", std::nullopt},
      {"not an object", R"("k")", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Case order does not matter: each input is parsed afresh, and the case name from SCOPED_TRACE
    // labels any mismatch.
    EXPECT_EQ(read_otlp_json_attribute(Json::parse(c.input)), c.expected);
  }
}

}  // namespace otlp_attribute_test
}  // namespace talmosk::telemetry
