// The protobuf body of an OTLP/HTTP trace export (`ExportTraceServiceRequest`,
// sent as "application/x-protobuf"), written by hand for the few fixed
// messages the studio sends: one resource, one instrumentation scope, spans
// with typed attributes and events. Field numbers live in one table in the
// .cpp.
//
// Protobuf strings must be valid UTF-8, and a collector refuses a request
// holding one that is not, with every span in it. A text that is not valid
// UTF-8 is therefore written repaired, each bad sequence replaced by U+FFFD
// exactly as the trace file's JSON lines repair it.
//
// Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/otlp_attribute.hpp"

namespace talmosk::telemetry {

// `text` with every sequence that is not valid UTF-8 replaced by U+FFFD, as
// the compact JSON writer of the trace file replaces it; valid text unchanged.
std::string repair_utf8_text(std::string_view text);

using OtlpTraceId = std::array<std::uint8_t, 16>;
using OtlpSpanId = std::array<std::uint8_t, 8>;

// OTLP span kinds, as written on the wire.
enum class OtlpSpanKind : std::uint8_t { Internal = 1, Server = 2, Client = 3, Producer = 4, Consumer = 5 };

// An event of a span: something that happened at one moment during it.
struct OtlpSpanEvent {
  std::uint64_t time_unix_nano = 0;
  std::string name;
  std::vector<OtlpAttribute> attributes;
  bool operator==(const OtlpSpanEvent&) const = default;
};

struct OtlpSpanData {
  OtlpTraceId trace_id{};
  OtlpSpanId span_id{};
  std::optional<OtlpSpanId> parent_span_id{};
  std::string name;
  OtlpSpanKind kind = OtlpSpanKind::Internal;
  std::uint64_t start_time_unix_nano = 0;
  std::uint64_t end_time_unix_nano = 0;
  std::vector<OtlpAttribute> attributes;
  std::vector<OtlpSpanEvent> events{};
};

struct OtlpExportRequest {
  std::vector<OtlpAttribute> resource_attributes;
  std::string scope_name;
  std::string scope_version;
  std::vector<OtlpSpanData> spans;
};

// The serialised `ExportTraceServiceRequest`: one ResourceSpans holding the
// resource and one ScopeSpans with every span in order. Never fails.
std::string encode_export_trace_service_request(const OtlpExportRequest& request);
// The same request for spans held elsewhere, read where they lie.
std::string encode_export_trace_service_request(const std::vector<OtlpAttribute>& resource_attributes,
                                                std::string_view scope_name, std::string_view scope_version,
                                                const std::vector<const OtlpSpanData*>& spans);

}  // namespace talmosk::telemetry
