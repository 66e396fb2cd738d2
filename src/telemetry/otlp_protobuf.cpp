/*
 * Writes an OTLP ExportTraceServiceRequest in protobuf wire format in two passes over the same
 * shapes: the size functions compute each message's encoded length, then the put functions emit
 * tags, lengths and contents into one string. Every tag comes from kOtlpProtoFields through the
 * consteval otlp_tag, so field numbers are fixed at compile time. Texts go through WireText in
 * both passes, so a repaired string is measured and written at the same length. The size function
 * and the put function of each message must stay in step: a length that differs from the bytes
 * written corrupts every message after it.
 */
#include "telemetry/otlp_protobuf.hpp"

#include <algorithm>
#include <bit>
#include <string_view>

#include "core/json.hpp"
#include "core/unicode.hpp"

namespace talmosk::telemetry {

namespace {

// Only the three wire types the table uses; the value becomes the low three bits of a field's key.
enum class WireType : std::uint8_t { Varint = 0, Fixed64 = 1, LengthDelimited = 2 };

struct OtlpProtoField {
  std::string_view message;
  std::string_view field;
  std::uint32_t number;
  WireType wire;
};

// Every field the studio writes, with its number and wire type. A field
// missing from this table does not compile (see otlp_tag).
constexpr std::array<OtlpProtoField, 26> kOtlpProtoFields{{
    {"ExportTraceServiceRequest", "resource_spans", 1, WireType::LengthDelimited},
    {"ResourceSpans", "resource", 1, WireType::LengthDelimited},
    {"ResourceSpans", "scope_spans", 2, WireType::LengthDelimited},
    {"Resource", "attributes", 1, WireType::LengthDelimited},
    {"ScopeSpans", "scope", 1, WireType::LengthDelimited},
    {"ScopeSpans", "spans", 2, WireType::LengthDelimited},
    {"InstrumentationScope", "name", 1, WireType::LengthDelimited},
    {"InstrumentationScope", "version", 2, WireType::LengthDelimited},
    {"Span", "trace_id", 1, WireType::LengthDelimited},
    {"Span", "span_id", 2, WireType::LengthDelimited},
    {"Span", "parent_span_id", 4, WireType::LengthDelimited},
    {"Span", "name", 5, WireType::LengthDelimited},
    {"Span", "kind", 6, WireType::Varint},
    {"Span", "start_time_unix_nano", 7, WireType::Fixed64},
    {"Span", "end_time_unix_nano", 8, WireType::Fixed64},
    {"Span", "attributes", 9, WireType::LengthDelimited},
    {"Span", "events", 11, WireType::LengthDelimited},
    {"Span.Event", "time_unix_nano", 1, WireType::Fixed64},
    {"Span.Event", "name", 2, WireType::LengthDelimited},
    {"Span.Event", "attributes", 3, WireType::LengthDelimited},
    {"KeyValue", "key", 1, WireType::LengthDelimited},
    {"KeyValue", "value", 2, WireType::LengthDelimited},
    {"AnyValue", "string_value", 1, WireType::LengthDelimited},
    {"AnyValue", "bool_value", 2, WireType::Varint},
    {"AnyValue", "int_value", 3, WireType::Varint},
    {"AnyValue", "double_value", 4, WireType::Fixed64},
}};

// The key that precedes a field on the wire: its number and wire type.
struct OtlpTag {
  std::uint32_t key;
};

consteval OtlpTag otlp_tag(std::string_view message, std::string_view field) {
  for (const OtlpProtoField& row : kOtlpProtoFields) {
    // The key is number << 3 | wire: Span.attributes gives 9 << 3 | 2 = 74, and
    // Span.start_time_unix_nano gives 7 << 3 | 1 = 57, all worked out at compile time.
    if (row.message == message && row.field == field) return {row.number << 3 | static_cast<std::uint32_t>(row.wire)};
  }
  // Reaching a throw inside a consteval call is a compile error, not a run-time exception.
  throw "unknown OTLP protobuf field";
}

// Each message is sized before it is written, so the body is written once,
// front to back, into a buffer reserved for all of it: no message is built
// apart and copied into its parent.

std::size_t varint_size(std::uint64_t value) {
  // One byte per started group of seven bits: 127 takes 1, 300 takes 2 (300 becomes 2 after one
  // shift), and a negative int64 cast to uint64 takes 10.
  std::size_t size = 1;
  while (value >= 0x80u) {
    value >>= 7;
    ++size;
  }
  return size;
}

// The bytes a length-delimited field takes in its parent: key, length varint, content. A 200-byte
// attribute under tag 74 takes 1 + 2 + 200 = 203.
std::size_t length_delimited_size(OtlpTag tag, std::size_t length) {
  return varint_size(tag.key) + varint_size(length) + length;
}

constexpr std::size_t kFixed64Size = 8;

void put_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80u) {
    // The low seven bits go first, with the high bit set while more follow: 300 is written as 0xAC
    // 0x02.
    out.push_back(static_cast<char>((value & 0x7Fu) | 0x80u));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// The key and length of a length-delimited field whose content follows.
void put_header(std::string& out, OtlpTag tag, std::size_t length) {
  put_varint(out, tag.key);
  put_varint(out, length);
}

void put_bytes(std::string& out, OtlpTag tag, std::string_view bytes) {
  put_header(out, tag, bytes.size());
  out.append(bytes);
}

// A string field's text as it goes on the wire. Nearly every text is ASCII
// and passes after one look at its bytes; the rare one that is not valid
// UTF-8 is repaired, in the sizing pass and again in the writing pass.
class WireText {
 public:
  explicit WireText(std::string_view text) : view_(text) {
    // The ASCII scan is a cheap filter first; only a text with a high byte goes through the full
    // UTF-8 check.
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }) &&
        !core::is_valid_utf8(text)) {
      repaired_ = repair_utf8_text(text);
      // view_ then points into this object's own repaired_, and otherwise into the caller's text,
      // which must outlive the WireText; every use here is a temporary within one expression.
      view_ = repaired_;
    }
  }
  std::string_view view() const { return view_; }
  std::size_t size() const { return view_.size(); }

 private:
  std::string_view view_;
  std::string repaired_;
};

void put_text(std::string& out, OtlpTag tag, std::string_view text) { put_bytes(out, tag, WireText(text).view()); }

void put_fixed64(std::string& out, OtlpTag tag, std::uint64_t value) {
  put_varint(out, tag.key);
  // Eight bytes, least significant first, as fixed64 requires.
  for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFFu));
}

void put_varint_field(std::string& out, OtlpTag tag, std::uint64_t value) {
  put_varint(out, tag.key);
  put_varint(out, value);
}

template <std::size_t N>
std::string_view id_bytes(const std::array<std::uint8_t, N>& id) {
  // The id's raw bytes, 16 for a trace and 8 for a span, written as they are with no hex encoding.
  return {reinterpret_cast<const char*>(id.data()), id.size()};
}

// int64 and bool on the wire are varints: the two's-complement bit pattern,
// and 1 or 0.
std::size_t any_value_size(const OtlpAttributeValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    return length_delimited_size(otlp_tag("AnyValue", "string_value"), WireText(*text).size());
  }
  // A bool value is always one varint byte, 0 or 1.
  if (std::holds_alternative<bool>(value)) return varint_size(otlp_tag("AnyValue", "bool_value").key) + 1;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    return varint_size(otlp_tag("AnyValue", "int_value").key) + varint_size(static_cast<std::uint64_t>(*integer));
  }
  return varint_size(otlp_tag("AnyValue", "double_value").key) + kFixed64Size;
}

void put_any_value(std::string& out, const OtlpAttributeValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    put_text(out, otlp_tag("AnyValue", "string_value"), *text);
  } else if (const auto* flag = std::get_if<bool>(&value)) {
    put_varint_field(out, otlp_tag("AnyValue", "bool_value"), *flag ? 1 : 0);
  } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    put_varint_field(out, otlp_tag("AnyValue", "int_value"), static_cast<std::uint64_t>(*integer));
  } else {
    // The double's IEEE bits, unchanged, written as a fixed64.
    put_fixed64(out, otlp_tag("AnyValue", "double_value"), std::bit_cast<std::uint64_t>(std::get<double>(value)));
  }
}

// Key and value are each a length-delimited field of the KeyValue; the value's length is that of
// its AnyValue content.
std::size_t key_value_size(const OtlpAttribute& attribute) {
  return length_delimited_size(otlp_tag("KeyValue", "key"), WireText(attribute.key).size()) +
         length_delimited_size(otlp_tag("KeyValue", "value"), any_value_size(attribute.value));
}

// A KeyValue as the field `tag` of its parent.
void put_key_value(std::string& out, OtlpTag tag, const OtlpAttribute& attribute) {
  // The outer length is recomputed here rather than passed in, so a key that needs repair is
  // repaired again for the writing pass.
  put_header(out, tag, key_value_size(attribute));
  put_text(out, otlp_tag("KeyValue", "key"), attribute.key);
  put_header(out, otlp_tag("KeyValue", "value"), any_value_size(attribute.value));
  put_any_value(out, attribute.value);
}

std::size_t event_size(const OtlpSpanEvent& event) {
  // The event time is always written, even when it is 0; attributes follow in their stored order.
  std::size_t size = varint_size(otlp_tag("Span.Event", "time_unix_nano").key) + kFixed64Size;
  size += length_delimited_size(otlp_tag("Span.Event", "name"), WireText(event.name).size());
  for (const OtlpAttribute& attribute : event.attributes) {
    size += length_delimited_size(otlp_tag("Span.Event", "attributes"), key_value_size(attribute));
  }
  return size;
}

void put_event(std::string& out, const OtlpSpanEvent& event) {
  // Written under Span.events, so an event can only be put inside a span.
  put_header(out, otlp_tag("Span", "events"), event_size(event));
  put_fixed64(out, otlp_tag("Span.Event", "time_unix_nano"), event.time_unix_nano);
  put_text(out, otlp_tag("Span.Event", "name"), event.name);
  for (const OtlpAttribute& attribute : event.attributes) {
    put_key_value(out, otlp_tag("Span.Event", "attributes"), attribute);
  }
}

std::size_t span_size(const OtlpSpanData& span) {
  std::size_t size = length_delimited_size(otlp_tag("Span", "trace_id"), span.trace_id.size()) +
                     length_delimited_size(otlp_tag("Span", "span_id"), span.span_id.size());
  // The parent id is sent only when set, so a root span carries no parent_span_id field at all.
  if (span.parent_span_id) size += length_delimited_size(otlp_tag("Span", "parent_span_id"), span.parent_span_id->size());
  size += length_delimited_size(otlp_tag("Span", "name"), WireText(span.name).size());
  size += varint_size(otlp_tag("Span", "kind").key) + varint_size(static_cast<std::uint64_t>(span.kind));
  // Start and end share the doubled term because their keys, 57 and 65, are each one varint byte,
  // so each timestamp field takes 1 + 8 = 9 bytes.
  size += 2 * (varint_size(otlp_tag("Span", "start_time_unix_nano").key) + kFixed64Size);
  for (const OtlpAttribute& attribute : span.attributes) {
    size += length_delimited_size(otlp_tag("Span", "attributes"), key_value_size(attribute));
  }
  for (const OtlpSpanEvent& event : span.events) {
    size += length_delimited_size(otlp_tag("Span", "events"), event_size(event));
  }
  return size;
}

// A span as the field `tag` of its parent, its size already known.
void put_span(std::string& out, OtlpTag tag, const OtlpSpanData& span, std::size_t size) {
  // `size` must be span_size of this same span; the caller passes the value it already computed.
  put_header(out, tag, size);
  put_bytes(out, otlp_tag("Span", "trace_id"), id_bytes(span.trace_id));
  put_bytes(out, otlp_tag("Span", "span_id"), id_bytes(span.span_id));
  if (span.parent_span_id) put_bytes(out, otlp_tag("Span", "parent_span_id"), id_bytes(*span.parent_span_id));
  put_text(out, otlp_tag("Span", "name"), span.name);
  put_varint_field(out, otlp_tag("Span", "kind"), static_cast<std::uint64_t>(span.kind));
  put_fixed64(out, otlp_tag("Span", "start_time_unix_nano"), span.start_time_unix_nano);
  put_fixed64(out, otlp_tag("Span", "end_time_unix_nano"), span.end_time_unix_nano);
  for (const OtlpAttribute& attribute : span.attributes) put_key_value(out, otlp_tag("Span", "attributes"), attribute);
  for (const OtlpSpanEvent& event : span.events) put_event(out, event);
}

}  // namespace

std::string repair_utf8_text(std::string_view text) {
  // Valid text is returned as a copy without going through the JSON writer.
  if (core::is_valid_utf8(text)) return std::string(text);
  // The JSON writer's repair, read back: the very text the trace file's line holds.
  auto read = core::parse_json(core::to_compact_json(core::Json(std::string(text))));
  // If the round trip does not give back a string, the result is empty.
  return read && read->is_string() ? read->get<std::string>() : std::string();
}

std::string encode_export_trace_service_request(const OtlpExportRequest& request) {
  // Pointers into request.spans, valid for the length of the call, let both overloads share one
  // writer without copying spans.
  std::vector<const OtlpSpanData*> spans;
  spans.reserve(request.spans.size());
  for (const OtlpSpanData& span : request.spans) spans.push_back(&span);
  return encode_export_trace_service_request(request.resource_attributes, request.scope_name, request.scope_version,
                                             spans);
}

std::string encode_export_trace_service_request(const std::vector<OtlpAttribute>& resource_attributes,
                                                std::string_view scope_name, std::string_view scope_version,
                                                const std::vector<const OtlpSpanData*>& spans) {
  // Sizes are computed innermost first: resource, scope, each span, then the ScopeSpans and the
  // ResourceSpans that hold them.
  std::size_t resource_size = 0;
  for (const OtlpAttribute& attribute : resource_attributes) {
    resource_size += length_delimited_size(otlp_tag("Resource", "attributes"), key_value_size(attribute));
  }
  const std::size_t scope_size =
      length_delimited_size(otlp_tag("InstrumentationScope", "name"), WireText(scope_name).size()) +
      length_delimited_size(otlp_tag("InstrumentationScope", "version"), WireText(scope_version).size());
  // Each span's size is kept so that put_span does not measure the span a second time.
  std::vector<std::size_t> span_sizes;
  span_sizes.reserve(spans.size());
  std::size_t scope_spans_size = length_delimited_size(otlp_tag("ScopeSpans", "scope"), scope_size);
  for (const OtlpSpanData* span : spans) {
    span_sizes.push_back(span_size(*span));
    scope_spans_size += length_delimited_size(otlp_tag("ScopeSpans", "spans"), span_sizes.back());
  }
  const std::size_t resource_spans_size = length_delimited_size(otlp_tag("ResourceSpans", "resource"), resource_size) +
                                          length_delimited_size(otlp_tag("ResourceSpans", "scope_spans"), scope_spans_size);

  std::string out;
  // Reserving the exact total means the single front-to-back write never reallocates.
  out.reserve(length_delimited_size(otlp_tag("ExportTraceServiceRequest", "resource_spans"), resource_spans_size));
  // Headers are then written outermost first, each with the length summed above; the resource and
  // scope are written even when they hold no attributes or empty names.
  put_header(out, otlp_tag("ExportTraceServiceRequest", "resource_spans"), resource_spans_size);
  put_header(out, otlp_tag("ResourceSpans", "resource"), resource_size);
  for (const OtlpAttribute& attribute : resource_attributes) {
    put_key_value(out, otlp_tag("Resource", "attributes"), attribute);
  }
  put_header(out, otlp_tag("ResourceSpans", "scope_spans"), scope_spans_size);
  put_header(out, otlp_tag("ScopeSpans", "scope"), scope_size);
  put_text(out, otlp_tag("InstrumentationScope", "name"), scope_name);
  put_text(out, otlp_tag("InstrumentationScope", "version"), scope_version);
  // Spans keep their input order, and each is paired with its size by index.
  for (std::size_t i = 0; i < spans.size(); ++i) put_span(out, otlp_tag("ScopeSpans", "spans"), *spans[i], span_sizes[i]);
  return out;
}

}  // namespace talmosk::telemetry
