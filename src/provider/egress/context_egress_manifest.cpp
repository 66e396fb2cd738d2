/*
 * Reads provider-bound messages from JSON leniently, builds the provider payload from messages and
 * optional tool declarations, and hashes it. normalize_tool_declarations gives the declarations a
 * fixed shape, so envelopes that agree on calls, definitions, results, version and transportMode
 * produce the same payload and hash. The builders come in copy and move forms; the move forms
 * leave the source messages' texts moved-from.
 */
#include "provider/egress/context_egress_manifest.hpp"

#include "core/hash.hpp"
#include "core/json_text.hpp"
#include "core/unicode.hpp"

namespace talmosk::provider {

using core::Json;

EgressProviderMessage read_egress_message(const Json& value) {
  return EgressProviderMessage{
      .role = core::string_at(value, "role").value_or("user"),
      .content = core::string_at(value, "content").value_or(""),
  };
}

std::vector<EgressProviderMessage> collect_egress_messages(const Json& value) {
  std::vector<EgressProviderMessage> messages;
  if (!value.is_array()) return messages;
  messages.reserve(value.size());
  // Every element is read, even non-objects, so the list is exactly as long as the array.
  for (const Json& element : value) messages.push_back(read_egress_message(element));
  return messages;
}

Json egress_message_json(const EgressProviderMessage& message) {
  // Keys in ascending order, "content" before "role", matching the compact form that is hashed.
  return Json{{"content", message.content}, {"role", message.role}};
}

Json egress_message_json(EgressProviderMessage&& message) {
  return Json{{"content", std::move(message.content)}, {"role", std::move(message.role)}};
}

namespace {

Json provider_payload_of(Json listed, const std::optional<Json>& tool_declarations) {
  Json payload{{"messages", std::move(listed)}};
  // Absent declarations leave the key out entirely, so the hash differs from a payload carrying
  // empty declarations.
  if (tool_declarations) payload["toolDeclarations"] = *tool_declarations;
  return payload;
}

Json normalize_definition(const Json& element) {
  // Every other key is dropped, so definitions differing only in extra keys hash the same; a
  // missing member becomes null.
  return Json{{"description", core::copy_key(element, "description")},
              {"inputSchema", core::copy_key(element, "inputSchema")},
              {"name", core::copy_key(element, "name")}};
}

}  // namespace

std::optional<Json> normalize_tool_declarations(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = core::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  auto parsed = core::parse_json(trimmed);
  // Unparsable text gives no declarations, the same as absent text.
  if (!parsed) return std::nullopt;

  Json definitions = Json::array();
  if (const Json* listed = core::find_key(*parsed, "definitions"); listed && listed->is_array()) {
    for (const Json& element : *listed) definitions.push_back(normalize_definition(element));
  }
  // calls and results default to empty arrays and version to null, so each result has these four
  // keys.
  Json declarations{{"calls", core::copy_key_or(*parsed, "calls", Json::array())},
                    {"definitions", std::move(definitions)},
                    {"results", core::copy_key_or(*parsed, "results", Json::array())},
                    {"version", core::copy_key(*parsed, "version")}};
  // A transportMode present as null is copied as null; an absent one stays absent, so the two hash
  // differently.
  if (const Json* mode = core::find_key(*parsed, "transportMode")) declarations["transportMode"] = *mode;
  return declarations;
}

Json build_provider_payload(const std::vector<EgressProviderMessage>& messages,
                            const std::optional<Json>& tool_declarations) {
  Json listed = Json::array();
  for (const EgressProviderMessage& message : messages) listed.push_back(egress_message_json(message));
  return provider_payload_of(std::move(listed), tool_declarations);
}

Json build_provider_payload(std::vector<EgressProviderMessage>&& messages, const std::optional<Json>& tool_declarations) {
  Json listed = Json::array();
  for (EgressProviderMessage& message : messages) listed.push_back(egress_message_json(std::move(message)));
  return provider_payload_of(std::move(listed), tool_declarations);
}

std::string hash_json_payload(const Json& value) {
  // Json keeps every object's keys in ascending byte order and writes only
  // the mandatory escapes, so its compact text is already the canonical form.
  // Written once into a buffer sized up front: the payload of a long context
  // is megabytes, and growing it step by step copied it several times.
  std::string text;
  // The compact text is what is hashed, so two payloads agree only when their serialised bytes
  // agree.
  core::append_compact_json(value, text);
  return core::sha256_hex(text);
}

}  // namespace talmosk::provider
