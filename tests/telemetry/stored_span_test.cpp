// Stored OTLP/JSON spans read back for re-emission: ids, times, kind, attributes and the error texts.
#include "telemetry/stored_span.hpp"

#include <gtest/gtest.h>

#include "telemetry/graph_trace_file.hpp"
#include "telemetry/run_trace_otlp_document.hpp"

namespace talmosk::telemetry {
namespace stored_span_test {

using core::Json;

// Every text field carries stray spaces or mixed-case hex, and the kind is 3. Of the three
// attributes, the expected read keeps only "b": its intValue is the decimal string "7". The
// numeric intValue of "a" is dropped, and so is the blank key.
Json valid_span() {
  return Json::parse(R"({"name": " tal_mosk.run ", "traceId": " 0123456789ABCDEF0123456789abcdef ",
      "spanId": "0102030405060708", "startTimeUnixNano": "+5000000", "endTimeUnixNano": " 6000000 ", "kind": 3,
      "attributes": [{"key": "a", "value": {"intValue": 7}}, {"key": " ", "value": {"stringValue": "x"}},
                     {"key": "b", "value": {"intValue": "7"}}]})");
}

// The ids are trimmed and decoded from hex regardless of case, so the trace id's first byte is
// 0x01 and its eighth is 0xEF. Times may carry a leading "+" and padding. With no parentSpanId the
// parent stays empty.
TEST(StoredSpan, ReadsAValidSpan) {
  const auto data = read_stored_otlp_span(valid_span());
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(data->name, "tal_mosk.run");
  EXPECT_EQ(data->trace_id[0], 0x01);
  EXPECT_EQ(data->trace_id[7], 0xEF);
  EXPECT_EQ(data->span_id, (OtlpSpanId{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_FALSE(data->parent_span_id);
  EXPECT_EQ(data->start_time_unix_nano, 5'000'000u);
  EXPECT_EQ(data->end_time_unix_nano, 6'000'000u);
  EXPECT_EQ(data->kind, OtlpSpanKind::Client);
  EXPECT_EQ(data->attributes, (std::vector<OtlpAttribute>{{"b", std::int64_t{7}}}));
}

// Only an integer kind with a known value maps to its enum. 7, -1, the float 2.0 and the string
// "2" all fall back to Internal.
TEST(StoredSpan, KindAndParent) {
  struct Case {
    Json kind;
    OtlpSpanKind expected;
  };
  const Case cases[] = {{0, OtlpSpanKind::Internal}, {2, OtlpSpanKind::Server}, {5, OtlpSpanKind::Consumer},
                        {7, OtlpSpanKind::Internal}, {-1, OtlpSpanKind::Internal}, {2.0, OtlpSpanKind::Internal},
                        {"2", OtlpSpanKind::Internal}};
  for (const Case& c : cases) {
    Json span = valid_span();
    span["kind"] = c.kind;
    // The span differs from valid_span only in kind, so the read is expected to succeed, and the
    // result is dereferenced without a check.
    EXPECT_EQ(read_stored_otlp_span(span)->kind, c.expected) << c.kind;
  }
  Json span = valid_span();
  // An empty parentSpanId reads as no parent, not as an error. A padded 16-digit hex value is
  // trimmed and decoded to 8 bytes.
  span["parentSpanId"] = "";
  EXPECT_FALSE(read_stored_otlp_span(span)->parent_span_id);
  span["parentSpanId"] = " A1A2A3A4A5A6A7A8 ";
  EXPECT_EQ(read_stored_otlp_span(span)->parent_span_id, (OtlpSpanId{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8}));
}

// Each case breaks one field of an otherwise valid span, and the error text is pinned with its
// shared prefix. An absent, blank or non-string value reports "missing". A value of the wrong
// length or with a non-hex digit reports "invalid". A span id needs exactly 16 hex digits and a
// trace id 32. Times must be strings of digits.
TEST(StoredSpan, FirstFailingFieldIsTheError) {
  const std::string prefix = "graph trace network export: ";
  struct Case {
    const char* field;
    Json value;
    std::string error;
  };
  const Case cases[] = {
      {"name", "  ", "span missing name"},
      {"traceId", nullptr, "span missing traceId"},
      {"traceId", " 0123 ", "invalid traceId 0123"},
      {"spanId", 5, "span missing spanId"},
      {"spanId", "010203040506070", "invalid spanId 010203040506070"},
      {"spanId", "01020304050607080", "invalid spanId 01020304050607080"},
      {"spanId", "010203040506070g", "invalid spanId 010203040506070g"},
      {"startTimeUnixNano", 5000000, "span tal_mosk.run missing startTimeUnixNano"},
      {"startTimeUnixNano", "-5", "invalid unix nano time -5: invalid digit found in string"},
      {"startTimeUnixNano", "+", "invalid unix nano time +: invalid digit found in string"},
      {"endTimeUnixNano", "", "span tal_mosk.run missing endTimeUnixNano"},
      {"endTimeUnixNano", "340282366920938463463374607431768211456",
       "invalid unix nano time 340282366920938463463374607431768211456: number too large to fit in target type"},
      {"endTimeUnixNano", "9223372036854775808", "unix nano time out of range 9223372036854775808"},
      {"parentSpanId", "xyz", "invalid spanId xyz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    Json span = valid_span();
    span[c.field] = c.value;
    const auto data = read_stored_otlp_span(span);
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error(), prefix + c.error);
  }
  // Leading zeros are accepted, and the largest signed 64-bit value still converts to a
  // SystemTime.
  EXPECT_EQ(*parse_unix_nano_time("0009223372036854775807"),
            core::SystemTime(std::chrono::nanoseconds(9223372036854775807LL)));
}

// A run with a provider HTTP timing and one node exports four spans: the root plus three children.
// All children share the root's trace id and name the root's span as parent. The root's start
// comes from createdAt "1000" in milliseconds: 1000 × 1,000,000 = 1,000,000,000 ns.
TEST(StoredSpan, EveryDocumentSpanReadsBackUnderItsRoot) {
  const Json run = Json::parse(R"({"runId": "r9", "task": "chat", "status": "blocked", "createdAt": "1000",
      "metadata": {"runtimeTimings": {"providerHttpMs": 40}, "performance": {"nodes": [{"nodeId": "a", "durationMs": 5}]}}})");
  const auto spans = extract_run_trace_otlp_spans(run);
  ASSERT_EQ(spans.size(), 4u);
  const auto root = read_stored_otlp_span(spans[0]);
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(root->kind, OtlpSpanKind::Server);
  EXPECT_EQ(root->start_time_unix_nano, 1'000'000'000u);
  const OtlpSpanKind kinds[] = {OtlpSpanKind::Internal, OtlpSpanKind::Client, OtlpSpanKind::Internal};
  for (std::size_t i = 1; i < spans.size(); ++i) {
    const auto child = read_stored_otlp_span(spans[i]);
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(child->trace_id, root->trace_id);
    EXPECT_EQ(child->parent_span_id, root->span_id);
    EXPECT_EQ(child->kind, kinds[i - 1]);
    EXPECT_FALSE(child->attributes.empty());
  }
}

}  // namespace stored_span_test
}  // namespace talmosk::telemetry
