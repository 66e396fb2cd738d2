// The protobuf export body, read back with a small wire-format decoder.
#include "telemetry/otlp_protobuf.hpp"

#include "core/hash.hpp"
#include "core/json.hpp"
#include "support/protobuf_wire.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace talmosk::telemetry {
namespace otlp_protobuf_test {

using testing::all_of;
using testing::decode;
using testing::only;
using testing::WireField;

// Pins the exact bytes of the smallest request: one resource attribute and no spans. The empty
// scope name and version are still written as zero-length fields rather than omitted.
TEST(OtlpProtobuf, KeyValueBytesAreExact) {
  OtlpExportRequest request;
  request.resource_attributes = {{"a", std::string("b")}};
  const std::string body = encode_export_trace_service_request(request);
  // resource_spans { resource { attributes { key "a" value { string_value "b" } } } scope_spans { scope { name "" version "" } } }
  const std::string key_value("\x0a\x01" "a" "\x12\x03\x0a\x01" "b", 8);
  // Every length prefix must equal the byte size of the message that follows. Here 0x08 matches
  // the 8-byte key_value.
  const std::string resource = std::string("\x0a\x08", 2) + key_value;
  const std::string scope_spans("\x0a\x04\x0a\x00\x12\x00", 6);
  // 0x0a is 10 = 2 bytes of prefix + the 8-byte key_value, and 0x06 is the 6-byte scope_spans.
  const std::string resource_spans =
      std::string("\x0a\x0a", 2) + resource + std::string("\x12\x06", 2) + scope_spans;
  // 0x14 is 20 = 2 + 10 + 2 + 6, the full resource_spans. An extra or missing byte anywhere shifts
  // every enclosing length.
  EXPECT_EQ(body, std::string("\x0a\x14", 2) + resource_spans);
}

// Encodes a root and a child span, then walks the body with the wire decoder field by field. This
// checks nesting, field numbers, wire types and values without pinning the whole byte string.
TEST(OtlpProtobuf, SpansDecodeToTheirFields) {
  OtlpExportRequest request;
  request.resource_attributes = {{"service.name", std::string("tal-mosk-studio")}};
  request.scope_name = "tal-mosk";
  request.scope_version = "1.0.0";
  OtlpSpanData root;
  // Trace id bytes run 0xF0 to 0xFF, so bytes above 0x7F must pass through as raw bytes, not as
  // text.
  for (std::size_t i = 0; i < 16; ++i) root.trace_id[i] = static_cast<std::uint8_t>(0xF0 + i);
  for (std::size_t i = 0; i < 8; ++i) root.span_id[i] = static_cast<std::uint8_t>(i + 1);
  root.name = "tal_mosk.memory";
  root.kind = OtlpSpanKind::Server;
  // The start is a real nanosecond time. The end is uint64 max, so a truncated or signed fixed64
  // would show up.
  root.start_time_unix_nano = 1'700'000'000'000'000'000ull;
  root.end_time_unix_nano = std::numeric_limits<std::uint64_t>::max();
  // One attribute of each value kind. -1 and int64 max cover a negative varint and the largest
  // positive one.
  root.attributes = {{"s", std::string("text")},
                     {"i", std::int64_t{-1}},
                     {"max", std::numeric_limits<std::int64_t>::max()},
                     {"d", 120.5},
                     {"t", true},
                     {"f", false}};
  OtlpSpanData child;
  child.trace_id = root.trace_id;
  child.span_id = {9, 9, 9, 9, 9, 9, 9, 9};
  // Only the child gets a parent, so field 4 is expected on the second span and absent on the
  // first.
  child.parent_span_id = root.span_id;
  child.name = "gen_ai.client.inference";
  child.kind = OtlpSpanKind::Client;
  request.spans = {root, child};

  const auto top = decode(encode_export_trace_service_request(request));
  // The body holds exactly one top-level field, field 1, so all spans share one resource_spans and
  // one scope_spans.
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].field, 1u);
  const auto resource_spans = decode(top[0].bytes);
  const auto resource = decode(only(resource_spans, 1).bytes);
  const auto resource_attribute = decode(only(resource, 1).bytes);
  EXPECT_EQ(only(resource_attribute, 1).bytes, "service.name");
  EXPECT_EQ(only(decode(only(resource_attribute, 2).bytes), 1).bytes, "tal-mosk-studio");

  const auto scope_spans = decode(only(resource_spans, 2).bytes);
  const auto scope = decode(only(scope_spans, 1).bytes);
  EXPECT_EQ(only(scope, 1).bytes, "tal-mosk");
  EXPECT_EQ(only(scope, 2).bytes, "1.0.0");
  // Spans are repeated field 2 of scope_spans, in the order of request.spans.
  const auto spans = all_of(scope_spans, 2);
  ASSERT_EQ(spans.size(), 2u);

  const auto first = decode(spans[0].bytes);
  EXPECT_EQ(only(first, 1).bytes, std::string(reinterpret_cast<const char*>(root.trace_id.data()), 16));
  EXPECT_EQ(only(first, 2).bytes, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  // A root span's empty parent id is not written at all.
  EXPECT_TRUE(all_of(first, 4).empty());
  EXPECT_EQ(only(first, 5).bytes, "tal_mosk.memory");
  // Kind is a varint: Server reads back as 2 here, Client as 3 further down.
  EXPECT_EQ(only(first, 6).wire, 0u);
  EXPECT_EQ(only(first, 6).number, 2u);
  // Times use wire type 1 (fixed64), so their size is the same whatever the value.
  EXPECT_EQ(only(first, 7).wire, 1u);
  EXPECT_EQ(only(first, 7).number, root.start_time_unix_nano);
  EXPECT_EQ(only(first, 8).number, root.end_time_unix_nano);

  struct Expected {
    const char* key;
    std::uint32_t field;
    std::uint32_t wire;
    std::uint64_t number;
    std::string bytes;
  };
  // AnyValue layout expected per kind: string field 1 length-delimited; bool field 2 varint; int
  // field 3 varint; double field 4 fixed64. -1 is sent as its 64-bit two's complement, uint64 max.
  // The double is its IEEE bits, taken with bit_cast.
  const Expected expected[] = {{"s", 1, 2, 0, "text"},
                               {"i", 3, 0, std::numeric_limits<std::uint64_t>::max(), ""},
                               {"max", 3, 0, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()), ""},
                               {"d", 4, 1, std::bit_cast<std::uint64_t>(120.5), ""},
                               {"t", 2, 0, 1, ""},
                               {"f", 2, 0, 0, ""}};
  const auto attributes = all_of(first, 9);
  ASSERT_EQ(attributes.size(), std::size(expected));
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    SCOPED_TRACE(expected[i].key);
    const auto key_value = decode(attributes[i].bytes);
    EXPECT_EQ(only(key_value, 1).bytes, expected[i].key);
    const auto any = decode(only(key_value, 2).bytes);
    // Exactly one field per AnyValue, so false (0) and other zero-like values are still written,
    // not skipped as defaults.
    ASSERT_EQ(any.size(), 1u);
    EXPECT_EQ(any[0].field, expected[i].field);
    EXPECT_EQ(any[0].wire, expected[i].wire);
    EXPECT_EQ(any[0].number, expected[i].number);
    EXPECT_EQ(any[0].bytes, expected[i].bytes);
  }

  const auto second = decode(spans[1].bytes);
  EXPECT_EQ(only(second, 4).bytes, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  EXPECT_EQ(only(second, 6).number, 3u);
  // The child never set a start time, so it reads back as 0.
  EXPECT_EQ(only(second, 7).number, 0u);
  EXPECT_TRUE(all_of(second, 9).empty());
}

// A request whose messages need lengths of one, two and three varint bytes:
// its bytes are pinned, and it still reads back span by span.
TEST(OtlpProtobuf, ALargeRequestKeepsItsBytes) {
  // The sizes below make nested messages need one-, two- and three-byte length varints. The
  // 300-character value alone needs two (300 > 127), and the 200 spans push the scope_spans length
  // to three.
  OtlpExportRequest request;
  request.resource_attributes = {{"service.name", std::string("tal-mosk-studio")},
                                 {"deployment", std::string(300, 'd')}};
  request.scope_name = "tal-mosk.run-trace-otel-export";
  for (std::uint8_t n = 0; n < 200; ++n) {
    OtlpSpanData span;
    // Trace id bytes are all n and span id bytes are all n ^ 0x5A, so each span's ids differ and
    // depend on n.
    span.trace_id.fill(n);
    span.span_id.fill(static_cast<std::uint8_t>(n ^ 0x5A));
    // Every third span (n = 0, 3, 6, ...) has no parent, so field 4 is present on only some spans.
    if (n % 3 != 0) span.parent_span_id = OtlpSpanId{1, 2, 3, 4, 5, 6, 7, n};
    span.name = "span-" + std::to_string(n);
    // Kind cycles through 1 to 5.
    span.kind = static_cast<OtlpSpanKind>(1 + n % 5);
    span.start_time_unix_nano = 1'700'000'000'000'000'000ull + n;
    // The duration is n milliseconds in nanoseconds: span 0 has zero length, and span 199 lasts
    // 199,000,000 ns.
    span.end_time_unix_nano = span.start_time_unix_nano + 1'000'000ull * n;
    // Text lengths grow by 3 up to 597 characters. count is -50 for n = 0, so both negative and
    // large positive varints occur.
    span.attributes = {{"text", std::string(static_cast<std::size_t>(n) * 3, 'x')},
                       {"count", std::int64_t{n} * 1'000'003 - 50},
                       {"ratio", n / 7.0},
                       {"flag", n % 2 == 0}};
    request.spans.push_back(std::move(span));
  }
  const std::string body = encode_export_trace_service_request(request);
  // Size and hash pin the whole encoding. Any change in field order, omission rules or varint
  // sizing changes both, so update them only when the byte change is intended.
  EXPECT_EQ(body.size(), 86000u);
  EXPECT_EQ(core::sha256_hex(body), "f051355fd94c44e6b1407d0bcfbbbcd627d3404aad70d247fadee33333da9b1f");
  // Path: top-level field 1, then resource_spans field 2 (scope_spans), then every field 2 inside
  // it (the spans).
  const auto spans = all_of(decode(only(decode(only(decode(body), 1).bytes), 2).bytes), 2);
  ASSERT_EQ(spans.size(), 200u);
  EXPECT_EQ(only(decode(spans[199].bytes), 5).bytes, "span-199");
  EXPECT_EQ(all_of(decode(spans[199].bytes), 9).size(), 4u);
}

// Texts that are not valid UTF-8 (a collector would refuse the whole request)
// go out repaired exactly as the trace file's JSON line holds them; events
// carry their time, name and attributes.
TEST(OtlpProtobuf, InvalidUtf8IsRepairedAsTheTraceFileLineIsAndEventsAreWritten) {
  // One valid text and five malformed kinds. Each must be repaired the same way as the JSON writer
  // does it.
  const std::vector<std::string> texts{
      "caf\xC3\xA9 ok",             // valid: unchanged
      "bad \xC3\x28 pair",          // a lead byte without its continuation
      "surrogate \xED\xA0\x80",    // an encoded surrogate
      "overlong \xC0\xAF",          // an overlong slash
      "cut short \xE2\x82",         // a sequence the text ends inside
      "\xFF\xFE",                    // bytes that never start a character
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // Writing the text as compact JSON and parsing it back gives the string the trace file line
    // holds. repair_utf8_text must match it byte for byte.
    const std::string as_line = core::parse_json(core::to_compact_json(core::Json(text)))->get<std::string>();
    EXPECT_EQ(repair_utf8_text(text), as_line);
    // The same text goes into the span name, an attribute key, an attribute value and an event
    // name. Every one of them must come out repaired.
    OtlpSpanData span{.name = text,
                      .attributes = {{text, text}},
                      .events = {{.time_unix_nano = 42, .name = text, .attributes = {{"level", std::string("WARN")}}}}};
    // No resource attributes are set, but resource_spans is still field 1 and scope_spans is field
    // 2 inside it.
    const std::string body = encode_export_trace_service_request({.resource_attributes = {},
                                                                  .scope_name = "s",
                                                                  .scope_version = "",
                                                                  .spans = {span}});
    const auto resource_spans = decode(only(decode(body), 1).bytes);
    const auto wire_span = decode(only(decode(only(resource_spans, 2).bytes), 2).bytes);
    EXPECT_EQ(only(wire_span, 5).bytes, as_line);
    const auto attribute = decode(only(wire_span, 9).bytes);
    EXPECT_EQ(only(attribute, 1).bytes, as_line);
    EXPECT_EQ(only(decode(only(attribute, 2).bytes), 1).bytes, as_line);
    // The event is span field 11: time in field 1, name in field 2, attributes in field 3, each a
    // KeyValue like the span's own.
    const auto event = decode(only(wire_span, 11).bytes);
    EXPECT_EQ(only(event, 1).number, 42u);
    EXPECT_EQ(only(event, 2).bytes, as_line);
    const auto level = decode(only(event, 3).bytes);
    EXPECT_EQ(only(level, 1).bytes, "level");
    EXPECT_EQ(only(decode(only(level, 2).bytes), 1).bytes, "WARN");
  }
}

}  // namespace otlp_protobuf_test
}  // namespace talmosk::telemetry
