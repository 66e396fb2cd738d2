#include "telemetry/otlp_protobuf.hpp"

#include <bit>
#include <string_view>

namespace talmosk::telemetry {

namespace {

enum class WireType : std::uint8_t { Varint = 0, Fixed64 = 1, LengthDelimited = 2 };

struct OtlpProtoField {
  std::string_view message;
  std::string_view field;
  std::uint32_t number;
  WireType wire;
};

// Every field the studio writes, with its number and wire type. A field
// missing from this table does not compile (see otlp_tag).
constexpr std::array<OtlpProtoField, 22> kOtlpProtoFields{{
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
    if (row.message == message && row.field == field) return {row.number << 3 | static_cast<std::uint32_t>(row.wire)};
  }
  throw "unknown OTLP protobuf field";
}

void put_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80u) {
    out.push_back(static_cast<char>((value & 0x7Fu) | 0x80u));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

void put_bytes(std::string& out, OtlpTag tag, std::string_view bytes) {
  put_varint(out, tag.key);
  put_varint(out, bytes.size());
  out.append(bytes);
}

void put_fixed64(std::string& out, OtlpTag tag, std::uint64_t value) {
  put_varint(out, tag.key);
  for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFFu));
}

void put_varint_field(std::string& out, OtlpTag tag, std::uint64_t value) {
  put_varint(out, tag.key);
  put_varint(out, value);
}

template <std::size_t N>
std::string_view id_bytes(const std::array<std::uint8_t, N>& id) {
  return {reinterpret_cast<const char*>(id.data()), id.size()};
}

std::string encode_any_value(const OtlpAttributeValue& value) {
  std::string out;
  if (const auto* text = std::get_if<std::string>(&value)) {
    put_bytes(out, otlp_tag("AnyValue", "string_value"), *text);
  } else if (const auto* flag = std::get_if<bool>(&value)) {
    put_varint_field(out, otlp_tag("AnyValue", "bool_value"), *flag ? 1 : 0);
  } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    // int64 on the wire is the two's-complement bit pattern as a varint.
    put_varint_field(out, otlp_tag("AnyValue", "int_value"), static_cast<std::uint64_t>(*integer));
  } else {
    put_fixed64(out, otlp_tag("AnyValue", "double_value"), std::bit_cast<std::uint64_t>(std::get<double>(value)));
  }
  return out;
}

std::string encode_key_value(const OtlpAttribute& attribute) {
  std::string out;
  put_bytes(out, otlp_tag("KeyValue", "key"), attribute.key);
  put_bytes(out, otlp_tag("KeyValue", "value"), encode_any_value(attribute.value));
  return out;
}

std::string encode_span(const OtlpSpanData& span) {
  std::string out;
  put_bytes(out, otlp_tag("Span", "trace_id"), id_bytes(span.trace_id));
  put_bytes(out, otlp_tag("Span", "span_id"), id_bytes(span.span_id));
  if (span.parent_span_id) put_bytes(out, otlp_tag("Span", "parent_span_id"), id_bytes(*span.parent_span_id));
  put_bytes(out, otlp_tag("Span", "name"), span.name);
  put_varint_field(out, otlp_tag("Span", "kind"), static_cast<std::uint64_t>(span.kind));
  put_fixed64(out, otlp_tag("Span", "start_time_unix_nano"), span.start_time_unix_nano);
  put_fixed64(out, otlp_tag("Span", "end_time_unix_nano"), span.end_time_unix_nano);
  for (const OtlpAttribute& attribute : span.attributes) {
    put_bytes(out, otlp_tag("Span", "attributes"), encode_key_value(attribute));
  }
  return out;
}

}  // namespace

std::string encode_export_trace_service_request(const OtlpExportRequest& request) {
  std::string resource;
  for (const OtlpAttribute& attribute : request.resource_attributes) {
    put_bytes(resource, otlp_tag("Resource", "attributes"), encode_key_value(attribute));
  }
  std::string scope;
  put_bytes(scope, otlp_tag("InstrumentationScope", "name"), request.scope_name);
  put_bytes(scope, otlp_tag("InstrumentationScope", "version"), request.scope_version);
  std::string scope_spans;
  put_bytes(scope_spans, otlp_tag("ScopeSpans", "scope"), scope);
  for (const OtlpSpanData& span : request.spans) put_bytes(scope_spans, otlp_tag("ScopeSpans", "spans"), encode_span(span));
  std::string resource_spans;
  put_bytes(resource_spans, otlp_tag("ResourceSpans", "resource"), resource);
  put_bytes(resource_spans, otlp_tag("ResourceSpans", "scope_spans"), scope_spans);
  std::string out;
  put_bytes(out, otlp_tag("ExportTraceServiceRequest", "resource_spans"), resource_spans);
  return out;
}

}  // namespace talmosk::telemetry
