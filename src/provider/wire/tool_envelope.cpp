/*
 * Reads, writes and queries the provider tool envelope. Four field tables map each record's JSON
 * keys to its members, marked required or optional. The core record readers use these tables both
 * for whole records and, through the read_member overloads, for the records nested in an
 * envelope's lists. There are two writers. serialize_* builds a core::Json value whose keys end up
 * in byte order. write_*_text appends text directly in a fixed member order, built from put_key,
 * put_text and put_list. The queries work out which native calls are still unanswered and which
 * round comes next.
 */
#include "provider/wire/tool_envelope.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <unordered_set>

#include "core/graph_records.hpp"
#include "core/record_reader.hpp"

namespace talmosk::provider {

// The readers of the records an envelope nests, found by the lists that hold
// them.
core::Result<void> read_member(ProviderToolDefinition& out, const core::Json& value);
core::Result<void> read_member(ProviderToolCall& out, const core::Json& value);
core::Result<void> read_member(ProviderToolResult& out, const core::Json& value);

namespace {

using core::Json;
using core::Presence;

// The transport and round of calls, and the transport mode, are left off by
// writers that predate them, in either form.
constexpr std::array<core::Field<ProviderToolDefinition>, 3> kDefinitionFields{{
    core::field<&ProviderToolDefinition::name>("name", Presence::Required),
    core::field<&ProviderToolDefinition::description>("description", Presence::Required),
    core::field<&ProviderToolDefinition::input_schema>("inputSchema", Presence::Required),
}};

// Only id, name and args are required. A call read without transport never counts as native, and
// one without round is placed in round 0 when grouped.
constexpr std::array<core::Field<ProviderToolCall>, 6> kCallFields{{
    core::field<&ProviderToolCall::id>("id", Presence::Required),
    core::field<&ProviderToolCall::name>("name", Presence::Required),
    core::field<&ProviderToolCall::args>("args", Presence::Required),
    core::field<&ProviderToolCall::transport>("transport", Presence::Optional),
    core::field<&ProviderToolCall::round>("round", Presence::Optional),
    core::field<&ProviderToolCall::continuation_token>("continuationToken", Presence::Optional),
}};

constexpr std::array<core::Field<ProviderToolResult>, 4> kResultFields{{
    core::field<&ProviderToolResult::call_id>("callId", Presence::Required),
    core::field<&ProviderToolResult::name>("name", Presence::Required),
    core::field<&ProviderToolResult::ok>("ok", Presence::Required),
    core::field<&ProviderToolResult::content>("content", Presence::Required),
}};

// An envelope read without the lists gets them empty, and without transportMode gets no transport
// mode.
constexpr std::array<core::Field<ProviderToolEnvelope>, 5> kEnvelopeFields{{
    core::field<&ProviderToolEnvelope::version>("version", Presence::Required),
    core::field<&ProviderToolEnvelope::definitions>("definitions", Presence::Optional),
    core::field<&ProviderToolEnvelope::calls>("calls", Presence::Optional),
    core::field<&ProviderToolEnvelope::results>("results", Presence::Optional),
    core::field<&ProviderToolEnvelope::transport_mode>("transportMode", Presence::Optional),
}};

// The build stops unless core::graph_record_drift accepts each field table under its record's
// name.
static_assert(core::GraphRecordCheck<core::graph_record_drift(kDefinitionFields, "ProviderToolDefinition")>::ok);
static_assert(core::GraphRecordCheck<core::graph_record_drift(kCallFields, "ProviderToolCall")>::ok);
static_assert(core::GraphRecordCheck<core::graph_record_drift(kResultFields, "ProviderToolResult")>::ok);
static_assert(core::GraphRecordCheck<core::graph_record_drift(kEnvelopeFields, "ProviderToolEnvelope")>::ok);

// Text-form pieces: `,"key":` followed by the value, the first without comma.
// Texts go through the shared writer, which repairs invalid UTF-8 (a tool's
// output cut mid-character) instead of throwing out of a writer that must
// not fail.
void put_key(std::string& out, std::string_view key) {
  // The text writers always append '{' before the first key, so `out` is never empty here. That
  // opening brace is what suppresses the leading comma.
  if (out.back() != '{') out += ',';
  out += core::to_compact_json(Json(key));
  out += ':';
}

// Keys and texts are both escaped by the shared JSON writer rather than copied in raw.
void put_text(std::string& out, std::string_view key, std::string_view text) {
  put_key(out, key);
  out += core::to_compact_json(Json(text));
}

template <class Item>
void put_list(std::string& out, std::string_view key, const std::vector<Item>& items,
              void (*write_item)(const Item&, std::string&)) {
  // An empty list is written as "[]", never left out, matching the JSON-value form.
  put_key(out, key);
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    write_item(items[i], out);
  }
  out += ']';
}

template <class Item>
Json list_json(const std::vector<Item>& items, Json (*serialize_item)(const Item&)) {
  Json list = Json::array();
  for (const Item& item : items) list.push_back(serialize_item(item));
  return list;
}

}  // namespace

// These fill an existing record in place, which is how records nested in the envelope's lists are
// read. The deserialize_* functions below build a new record instead.
core::Result<void> read_member(ProviderToolDefinition& out, const Json& value) {
  return core::read_record_into<ProviderToolDefinition>(out, value, "ProviderToolDefinition", kDefinitionFields);
}

core::Result<void> read_member(ProviderToolCall& out, const Json& value) {
  return core::read_record_into<ProviderToolCall>(out, value, "ProviderToolCall", kCallFields);
}

core::Result<void> read_member(ProviderToolResult& out, const Json& value) {
  return core::read_record_into<ProviderToolResult>(out, value, "ProviderToolResult", kResultFields);
}

// The lists start empty and the version is the current schema id, so
// has_unanswered_native_tool_calls is false and next_native_tool_round is 0.
ProviderToolEnvelope fresh_provider_tool_envelope() {
  ProviderToolEnvelope envelope;
  envelope.version = std::string(kToolEnvelopeVersion);
  envelope.transport_mode = std::string(kNativeTransport);
  return envelope;
}

core::Result<ProviderToolEnvelope> deserialize_provider_tool_envelope(const Json& value) {
  return core::read_record<ProviderToolEnvelope>(value, "ProviderToolEnvelope", kEnvelopeFields);
}

core::Result<ProviderToolDefinition> deserialize_provider_tool_definition(const Json& value) {
  return core::read_record<ProviderToolDefinition>(value, "ProviderToolDefinition", kDefinitionFields);
}

core::Result<ProviderToolCall> deserialize_provider_tool_call(const Json& value) {
  return core::read_record<ProviderToolCall>(value, "ProviderToolCall", kCallFields);
}

core::Result<ProviderToolResult> deserialize_provider_tool_result(const Json& value) {
  return core::read_record<ProviderToolResult>(value, "ProviderToolResult", kResultFields);
}

Json serialize_provider_tool_definition(const ProviderToolDefinition& definition) {
  return Json{{"name", definition.name}, {"description", definition.description}, {"inputSchema", definition.input_schema}};
}

Json serialize_provider_tool_call(const ProviderToolCall& call) {
  Json json{{"id", call.id}, {"name", call.name}, {"args", call.args}};
  // Absent optional members are left out rather than written as null. Because those fields are
  // optional in the table, they read back as absent again.
  if (call.transport) json["transport"] = *call.transport;
  if (call.round) json["round"] = *call.round;
  if (call.continuation_token) json["continuationToken"] = *call.continuation_token;
  return json;
}

Json serialize_provider_tool_result(const ProviderToolResult& result) {
  return Json{{"callId", result.call_id}, {"name", result.name}, {"ok", result.ok}, {"content", result.content}};
}

Json serialize_provider_tool_envelope(const ProviderToolEnvelope& envelope) {
  // The three lists are always present, even when empty.
  Json json{{"version", envelope.version},
            {"definitions", list_json(envelope.definitions, &serialize_provider_tool_definition)},
            {"calls", list_json(envelope.calls, &serialize_provider_tool_call)},
            {"results", list_json(envelope.results, &serialize_provider_tool_result)}};
  if (envelope.transport_mode) json["transportMode"] = *envelope.transport_mode;
  return json;
}

void write_provider_tool_definition_text(const ProviderToolDefinition& definition, std::string& out) {
  out += '{';
  put_text(out, "name", definition.name);
  put_text(out, "description", definition.description);
  put_key(out, "inputSchema");
  // Args and schemas hold arbitrary JSON, so they are written as JSON values, not as quoted text.
  out += core::to_compact_json(definition.input_schema);
  out += '}';
}

void write_provider_tool_call_text(const ProviderToolCall& call, std::string& out) {
  out += '{';
  put_text(out, "id", call.id);
  put_text(out, "name", call.name);
  put_key(out, "args");
  out += core::to_compact_json(call.args);
  if (call.transport) put_text(out, "transport", *call.transport);
  if (call.round) {
    put_key(out, "round");
    // The round is written as an unquoted decimal number, for example 3, so it reads back as a
    // number.
    out += std::to_string(*call.round);
  }
  if (call.continuation_token) put_text(out, "continuationToken", *call.continuation_token);
  out += '}';
}

void write_provider_tool_result_text(const ProviderToolResult& result, std::string& out) {
  out += '{';
  put_text(out, "callId", result.call_id);
  put_text(out, "name", result.name);
  put_key(out, "ok");
  // The ok flag is written as a JSON boolean literal.
  out += result.ok ? "true" : "false";
  put_text(out, "content", result.content);
  out += '}';
}

void write_provider_tool_envelope_text(const ProviderToolEnvelope& envelope, std::string& out) {
  out += '{';
  put_text(out, "version", envelope.version);
  put_list(out, "definitions", envelope.definitions, &write_provider_tool_definition_text);
  put_list(out, "calls", envelope.calls, &write_provider_tool_call_text);
  put_list(out, "results", envelope.results, &write_provider_tool_result_text);
  if (envelope.transport_mode) put_text(out, "transportMode", *envelope.transport_mode);
  out += '}';
}

bool is_native_tool_call(const ProviderToolCall& call) {
  // The comparison is exact, so "Native" or "native " is not native, and a missing transport never
  // is.
  return call.transport && *call.transport == kNativeTransport;
}

// For example, native calls with ids a and b and one result for a give true. If b's transport were
// missing instead, the answer would be false.
bool has_unanswered_native_tool_calls(const std::optional<ProviderToolEnvelope>& envelope) {
  if (!envelope) return false;
  std::unordered_set<std::string_view> answered;
  for (const ProviderToolResult& result : envelope->results) answered.insert(result.call_id);
  return std::any_of(envelope->calls.begin(), envelope->calls.end(), [&](const ProviderToolCall& call) {
    return is_native_tool_call(call) && !answered.contains(call.id);
  });
}

// Only native calls that carry a round count. Native rounds {0, 2} give 3, and a non-native call
// in round 7 changes nothing.
std::uint32_t next_native_tool_round(const ProviderToolEnvelope& envelope) {
  std::optional<std::uint32_t> highest;
  for (const ProviderToolCall& call : envelope.calls) {
    if (is_native_tool_call(call) && call.round) highest = std::max(highest.value_or(0), *call.round);
  }
  if (!highest) return 0;
  // Saturates at the largest value: a call already at 4294967295 makes the next round 4294967295
  // again instead of wrapping to 0.
  if (*highest == std::numeric_limits<std::uint32_t>::max()) return *highest;
  return *highest + 1;
}

}  // namespace talmosk::provider
