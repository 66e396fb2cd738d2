/*
 * Turns spans back into the live span form for re-emission, from either of two sources: a span
 * object of a stored OTLP/JSON document, or a span of a run's typed export. Every refusal starts
 * with the network-export prefix. read_stored_otlp_span stops at the first bad field. Its times go
 * through parse_unix_nano_time, which checks the decimal text against 2^128 and against the signed
 * 64-bit nanosecond range before it converts. read_run_trace_span builds the same data straight
 * from RunTraceOtlpExport, turning milliseconds into nanoseconds; only values too large go through
 * the text parser, so that both paths refuse with the same words.
 */
#include "telemetry/stored_span.hpp"

#include <chrono>
#include <limits>
#include <string_view>

#include "core/decimal_text.hpp"
#include "core/unicode.hpp"
#include "telemetry/hex_id.hpp"

namespace talmosk::telemetry {

using core::Json;

namespace {

// Prefix of every error text built in this file, so a caller can tell which pipeline refused a
// span.
constexpr std::string_view kNetworkError = "graph trace network export: ";
// 2^128, the first value an unsigned 128-bit count cannot hold.
constexpr std::string_view kTwoTo128 = "340282366920938463463374607431768211456";
// Decimal digits of the largest signed 64-bit value; significant digits above this cannot be a
// nanosecond count on the system clock.
constexpr std::string_view kI64MaxDigits = "9223372036854775807";

// Digits compared as numbers: fewer significant digits is smaller.
bool digits_at_least(std::string_view digits, std::string_view bound) {
  // Callers pass digits with leading zeros stripped, so the longer string is the larger number,
  // and equal lengths compare correctly as text: "99" against "100" gives false on length alone.
  if (digits.size() != bound.size()) return digits.size() > bound.size();
  return digits >= bound;
}

// Only integer kinds from 1 to 5 are cast to OtlpSpanKind; a missing, non-integer or out-of-range
// kind becomes Internal rather than an error.
OtlpSpanKind stored_span_kind(const Json* kind) {
  if (kind == nullptr || !kind->is_number_integer()) return OtlpSpanKind::Internal;
  const auto value = kind->get<std::int64_t>();
  if (value >= 1 && value <= 5) return static_cast<OtlpSpanKind>(value);
  return OtlpSpanKind::Internal;
}

std::uint64_t nanos_since_epoch(core::SystemTime at) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
}

// Milliseconds as the nanosecond count a stored time holds: those past the
// clock's range are refused with the words their stored text is refused with.
core::Result<std::uint64_t> run_trace_span_time(std::int64_t ms) {
  // Largest millisecond value whose nanoseconds still fit in int64; ms <= 0 gives 0, and 1500
  // gives 1,500,000,000.
  constexpr std::int64_t kMaxMs = std::numeric_limits<std::int64_t>::max() / 1'000'000;
  if (ms <= 0) return 0;
  if (ms <= kMaxMs) return static_cast<std::uint64_t>(ms) * 1'000'000;
  // Past kMaxMs the exact nanosecond text is parsed so the refusal matches the stored path: kMaxMs
  // + 1 gives 9223372036855000000, above int64 max, so "unix nano time out of range".
  auto at = parse_unix_nano_time(unix_ms_to_nanos_text(ms));
  if (!at) return core::fail(at.error());
  return nanos_since_epoch(*at);
}

// A missing or blank field is refused naming the span and field, e.g. "span draft missing
// endTimeUnixNano"; a parse error is passed on unchanged.
core::Result<std::uint64_t> stored_span_time(const Json& span, std::string_view field, const std::string& name) {
  const auto text = non_blank_json_string(core::find_key(span, field));
  if (!text) return core::fail(std::string(kNetworkError) + "span " + name + " missing " + std::string(field));
  auto at = parse_unix_nano_time(*text);
  if (!at) return core::fail(at.error());
  return nanos_since_epoch(*at);
}

}  // namespace

std::optional<std::string> non_blank_json_string(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  // Trimming comes before the blank test, so "  " gives none and " abc " gives "abc".
  std::string text = core::trimmed_text(value->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return text;
}

core::Result<OtlpSpanId> parse_span_id_hex(const std::string& text) {
  if (auto id = decode_hex_id<8>(text)) return *id;
  return core::fail(std::string(kNetworkError) + "invalid spanId " + text);
}

core::Result<core::SystemTime> parse_unix_nano_time(const std::string& text) {
  // Outer white space and one leading '+' are dropped; a '-' fails the digit check, so negative
  // times are refused.
  const std::string_view trimmed = core::trim_white_space(text);
  std::string_view digits = trimmed;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  const auto refuse = [&](std::string_view why) {
    return core::fail(std::string(kNetworkError) + "invalid unix nano time " + text + ": " + std::string(why));
  };
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return refuse("invalid digit found in string");
  }
  // Leading zeros are stripped so length measures magnitude: "000123" compares as "123", and all
  // zeros leave an empty view, read as 0.
  const std::size_t first_significant = digits.find_first_not_of('0');
  const std::string_view significant =
      first_significant == std::string_view::npos ? std::string_view{} : digits.substr(first_significant);
  // Two refusals: at least 2^128 is "too large"; above int64 max but below that is "out of range".
  // "9223372036854775808" has max's length and compares greater, so it is out of range.
  if (digits_at_least(significant, kTwoTo128)) return refuse("number too large to fit in target type");
  // The system clock counts signed 64-bit nanoseconds.
  if (digits_at_least(significant, kI64MaxDigits) && significant != kI64MaxDigits) {
    return core::fail(std::string(kNetworkError) + "unix nano time out of range " + text);
  }
  // Here the digits are known to fit in signed 64 bits, which the dereference relies on.
  const std::int64_t nanos = significant.empty() ? 0 : *core::parse_signed_decimal(significant);
  return core::SystemTime(std::chrono::duration_cast<core::SystemTime::duration>(std::chrono::nanoseconds(nanos)));
}

// Elements read_otlp_json_attribute rejects are skipped, not errors; the rest keep their order.
std::vector<OtlpAttribute> read_stored_span_attributes(const Json* attributes) {
  std::vector<OtlpAttribute> out;
  if (attributes == nullptr || !attributes->is_array()) return out;
  for (const Json& element : *attributes) {
    if (auto attribute = read_otlp_json_attribute(element)) out.push_back(std::move(*attribute));
  }
  return out;
}

// Each check returns at once, so a span lacking both name and traceId reports only the name.
core::Result<OtlpSpanData> read_stored_otlp_span(const Json& span) {
  OtlpSpanData data;
  const auto name = non_blank_json_string(core::find_key(span, "name"));
  if (!name) return core::fail(std::string(kNetworkError) + "span missing name");
  data.name = *name;
  const auto trace_id = non_blank_json_string(core::find_key(span, "traceId"));
  if (!trace_id) return core::fail(std::string(kNetworkError) + "span missing traceId");
  const auto trace_bytes = decode_hex_id<16>(*trace_id);
  if (!trace_bytes) return core::fail(std::string(kNetworkError) + "invalid traceId " + *trace_id);
  data.trace_id = *trace_bytes;
  const auto span_id = non_blank_json_string(core::find_key(span, "spanId"));
  if (!span_id) return core::fail(std::string(kNetworkError) + "span missing spanId");
  auto span_bytes = parse_span_id_hex(*span_id);
  if (!span_bytes) return core::fail(span_bytes.error());
  data.span_id = *span_bytes;
  auto start = stored_span_time(span, "startTimeUnixNano", data.name);
  if (!start) return core::fail(start.error());
  auto end = stored_span_time(span, "endTimeUnixNano", data.name);
  if (!end) return core::fail(end.error());
  data.start_time_unix_nano = *start;
  data.end_time_unix_nano = *end;
  data.kind = stored_span_kind(core::find_key(span, "kind"));
  data.attributes = read_stored_span_attributes(core::find_key(span, "attributes"));
  // parentSpanId is optional: absent or blank leaves no parent, but a present malformed one fails
  // the whole span.
  if (const auto parent = non_blank_json_string(core::find_key(span, "parentSpanId"))) {
    auto parent_bytes = parse_span_id_hex(*parent);
    if (!parent_bytes) return core::fail(parent_bytes.error());
    data.parent_span_id = *parent_bytes;
  }
  return data;
}

core::Result<OtlpSpanData> read_run_trace_span(const RunTraceOtlpExport& run, const RunTraceOtlpSpan& span) {
  OtlpSpanData data;
  data.name = std::string(span.name);
  data.trace_id = run.trace_id;
  data.span_id = span.span_id;
  auto start = run_trace_span_time(span.start_ms);
  if (!start) return core::fail(start.error());
  auto end = run_trace_span_time(span.end_ms);
  if (!end) return core::fail(end.error());
  data.start_time_unix_nano = *start;
  data.end_time_unix_nano = *end;
  // Same kind rule as a stored span, applied to the int field.
  data.kind = span.kind >= 1 && span.kind <= 5 ? static_cast<OtlpSpanKind>(span.kind) : OtlpSpanKind::Internal;
  data.attributes.reserve(span.attributes.size());
  for (const RunTraceOtlpAttribute& attribute : span.attributes) {
    if (const auto* text = std::get_if<std::string>(&attribute.value)) {
      data.attributes.push_back({OtlpAttributeKey::constant(attribute.key), *text});
    } else if (const auto* count = std::get_if<std::uint64_t>(&attribute.value)) {
      // A count past int64 max is left out, not clamped: 2^63 yields no attribute, while 2^63 − 1
      // is kept.
      if (*count <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        data.attributes.push_back({OtlpAttributeKey::constant(attribute.key), static_cast<std::int64_t>(*count)});
      }
    } else {
      data.attributes.push_back({OtlpAttributeKey::constant(attribute.key), std::get<double>(attribute.value)});
    }
  }
  // Children take the first span's id as parent, so a child needs a non-empty span list; the root
  // has no parent.
  if (span.child) data.parent_span_id = run.spans.front().span_id;
  return data;
}

}  // namespace talmosk::telemetry
