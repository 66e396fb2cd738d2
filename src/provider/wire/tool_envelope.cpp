#include "provider/wire/tool_envelope.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <unordered_set>

#include <fmt/format.h>

namespace talmosk::provider {

namespace {

using core::Json;

// The JSON reader's name for the kind of value it met.
std::string kind_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "floating point";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "sequence";
    default: return "map";
  }
}

core::Result<void> wrong_type(const Json& value, std::string_view expected) {
  return core::fail(fmt::format("invalid type: {}, expected {}", kind_name(value), expected));
}

core::Result<void> read_text(std::string& out, const Json& value) {
  if (!value.is_string()) return wrong_type(value, "a string");
  out = value.get<std::string>();
  return {};
}

core::Result<void> read_optional_text(std::optional<std::string>& out, const Json& value) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  std::string text;
  if (auto read = read_text(text, value); !read) return read;
  out = std::move(text);
  return {};
}

core::Result<void> read_optional_round(std::optional<std::uint32_t>& out, const Json& value) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  if (!value.is_number_integer()) return wrong_type(value, "u32");
  const bool negative = value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() < 0;
  if (negative || value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return core::fail(fmt::format("invalid value: integer `{}`, expected u32", value.dump()));
  }
  out = static_cast<std::uint32_t>(value.get<std::uint64_t>());
  return {};
}

template <class Item>
core::Result<void> read_list(std::vector<Item>& out, const Json& value, core::Result<Item> (*read_item)(const Json&)) {
  if (!value.is_array()) return wrong_type(value, "a sequence");
  std::vector<Item> items;
  items.reserve(value.size());
  for (const Json& element : value) {
    core::Result<Item> item = read_item(element);
    if (!item) return core::fail(item.error());
    items.push_back(std::move(*item));
  }
  out = std::move(items);
  return {};
}

// One field of a record: its key, whether it must be given, and how its
// value is read into the record.
template <class Record>
struct Field {
  std::string_view key;
  bool required;
  core::Result<void> (*read)(Record&, const Json&);
};

// The one record reader: object form by key, array form by position.
template <class Record, std::size_t N>
core::Result<Record> read_record(const Json& value, std::string_view record_name,
                                 const std::array<Field<Record>, N>& fields) {
  Record record{};
  const auto length_error = [&](std::size_t length) {
    return core::fail(fmt::format("invalid length {}, expected struct {} with {} elements", length, record_name, N));
  };
  if (value.is_object()) {
    std::array<bool, N> seen{};
    for (std::size_t i = 0; i < N; ++i) {
      const Json* member = core::find_key(value, fields[i].key);
      if (member == nullptr) continue;
      if (auto read = fields[i].read(record, *member); !read) return core::fail(read.error());
      seen[i] = true;
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].required && !seen[i]) return core::fail(fmt::format("missing field `{}`", fields[i].key));
    }
    return record;
  }
  if (value.is_array()) {
    if (value.size() > N) return length_error(value.size());
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= value.size()) {
        if (fields[i].required) return length_error(value.size());
        continue;
      }
      if (auto read = fields[i].read(record, value[i]); !read) return core::fail(read.error());
    }
    return record;
  }
  return core::fail(fmt::format("invalid type: {}, expected struct {}", kind_name(value), record_name));
}

const std::array<Field<ProviderToolDefinition>, 3> kDefinitionFields{{
    {"name", true, [](ProviderToolDefinition& r, const Json& v) { return read_text(r.name, v); }},
    {"description", true, [](ProviderToolDefinition& r, const Json& v) { return read_text(r.description, v); }},
    {"inputSchema", true,
     [](ProviderToolDefinition& r, const Json& v) -> core::Result<void> {
       r.input_schema = v;
       return {};
     }},
}};

const std::array<Field<ProviderToolCall>, 6> kCallFields{{
    {"id", true, [](ProviderToolCall& r, const Json& v) { return read_text(r.id, v); }},
    {"name", true, [](ProviderToolCall& r, const Json& v) { return read_text(r.name, v); }},
    {"args", true,
     [](ProviderToolCall& r, const Json& v) -> core::Result<void> {
       r.args = v;
       return {};
     }},
    {"transport", false, [](ProviderToolCall& r, const Json& v) { return read_optional_text(r.transport, v); }},
    {"round", false, [](ProviderToolCall& r, const Json& v) { return read_optional_round(r.round, v); }},
    {"continuationToken", false,
     [](ProviderToolCall& r, const Json& v) { return read_optional_text(r.continuation_token, v); }},
}};

const std::array<Field<ProviderToolResult>, 4> kResultFields{{
    {"callId", true, [](ProviderToolResult& r, const Json& v) { return read_text(r.call_id, v); }},
    {"name", true, [](ProviderToolResult& r, const Json& v) { return read_text(r.name, v); }},
    {"ok", true,
     [](ProviderToolResult& r, const Json& v) -> core::Result<void> {
       if (!v.is_boolean()) return wrong_type(v, "a boolean");
       r.ok = v.get<bool>();
       return {};
     }},
    {"content", true, [](ProviderToolResult& r, const Json& v) { return read_text(r.content, v); }},
}};

const std::array<Field<ProviderToolEnvelope>, 5> kEnvelopeFields{{
    {"version", true, [](ProviderToolEnvelope& r, const Json& v) { return read_text(r.version, v); }},
    {"definitions", false,
     [](ProviderToolEnvelope& r, const Json& v) {
       return read_list(r.definitions, v, &deserialize_provider_tool_definition);
     }},
    {"calls", false,
     [](ProviderToolEnvelope& r, const Json& v) { return read_list(r.calls, v, &deserialize_provider_tool_call); }},
    {"results", false,
     [](ProviderToolEnvelope& r, const Json& v) { return read_list(r.results, v, &deserialize_provider_tool_result); }},
    {"transportMode", false,
     [](ProviderToolEnvelope& r, const Json& v) { return read_optional_text(r.transport_mode, v); }},
}};

// Text-form pieces: `,"key":` followed by the value, the first without comma.
// Texts go through the shared writer, which repairs invalid UTF-8 (a tool's
// output cut mid-character) instead of throwing out of a writer that must
// not fail.
void put_key(std::string& out, std::string_view key) {
  if (out.back() != '{') out += ',';
  out += core::to_compact_json(Json(key));
  out += ':';
}

void put_text(std::string& out, std::string_view key, std::string_view text) {
  put_key(out, key);
  out += core::to_compact_json(Json(text));
}

template <class Item>
void put_list(std::string& out, std::string_view key, const std::vector<Item>& items,
              void (*write_item)(const Item&, std::string&)) {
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

ProviderToolEnvelope fresh_provider_tool_envelope() {
  ProviderToolEnvelope envelope;
  envelope.version = std::string(kToolEnvelopeVersion);
  envelope.transport_mode = std::string(kNativeTransport);
  return envelope;
}

core::Result<ProviderToolEnvelope> deserialize_provider_tool_envelope(const Json& value) {
  return read_record(value, "ProviderToolEnvelope", kEnvelopeFields);
}

core::Result<ProviderToolDefinition> deserialize_provider_tool_definition(const Json& value) {
  return read_record(value, "ProviderToolDefinition", kDefinitionFields);
}

core::Result<ProviderToolCall> deserialize_provider_tool_call(const Json& value) {
  return read_record(value, "ProviderToolCall", kCallFields);
}

core::Result<ProviderToolResult> deserialize_provider_tool_result(const Json& value) {
  return read_record(value, "ProviderToolResult", kResultFields);
}

Json serialize_provider_tool_definition(const ProviderToolDefinition& definition) {
  return Json{{"name", definition.name}, {"description", definition.description}, {"inputSchema", definition.input_schema}};
}

Json serialize_provider_tool_call(const ProviderToolCall& call) {
  Json json{{"id", call.id}, {"name", call.name}, {"args", call.args}};
  if (call.transport) json["transport"] = *call.transport;
  if (call.round) json["round"] = *call.round;
  if (call.continuation_token) json["continuationToken"] = *call.continuation_token;
  return json;
}

Json serialize_provider_tool_result(const ProviderToolResult& result) {
  return Json{{"callId", result.call_id}, {"name", result.name}, {"ok", result.ok}, {"content", result.content}};
}

Json serialize_provider_tool_envelope(const ProviderToolEnvelope& envelope) {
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
  return call.transport && *call.transport == kNativeTransport;
}

bool has_unanswered_native_tool_calls(const std::optional<ProviderToolEnvelope>& envelope) {
  if (!envelope) return false;
  std::unordered_set<std::string_view> answered;
  for (const ProviderToolResult& result : envelope->results) answered.insert(result.call_id);
  return std::any_of(envelope->calls.begin(), envelope->calls.end(), [&](const ProviderToolCall& call) {
    return is_native_tool_call(call) && !answered.contains(call.id);
  });
}

std::uint32_t next_native_tool_round(const ProviderToolEnvelope& envelope) {
  std::optional<std::uint32_t> highest;
  for (const ProviderToolCall& call : envelope.calls) {
    if (is_native_tool_call(call) && call.round) highest = std::max(highest.value_or(0), *call.round);
  }
  if (!highest) return 0;
  if (*highest == std::numeric_limits<std::uint32_t>::max()) return *highest;
  return *highest + 1;
}

}  // namespace talmosk::provider
