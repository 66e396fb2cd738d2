#include "telemetry/json_redaction.hpp"

#include <algorithm>
#include <array>

#include "core/unicode.hpp"

namespace talmosk::telemetry {

using core::Json;

namespace {

// Normalised keys whose values never leave the database. Grouped as
// credentials, prompts, book text and model messages.
constexpr std::array<std::string_view, 22> kSensitiveJsonKeys{
    "apikey",       "geminiapikey", "secret",         "secretref",      "runtimesecrets",     "password",
    "authorization",
    "systemprompt", "userprompt",   "prompttext",     "compiledprompt", "promptartifact",
    "chaptertext",  "sourcetext",   "drafttext",      "translatedtext", "manuscript",
    "messages",     "inputmessages", "outputmessages", "genaiinputmessages", "genaioutputmessages"};

// Blanked inside redaction only: message objects keep their role, lose their text.
constexpr std::string_view kContentKey = "content";

bool is_removed_key_char(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '-' || c == '_';
}

bool is_listed(std::string_view normalized) {
  return std::find(kSensitiveJsonKeys.begin(), kSensitiveJsonKeys.end(), normalized) != kSensitiveJsonKeys.end();
}

// The longest prefix of at most `limit` bytes that does not end inside a
// multi-byte UTF-8 sequence.
std::string_view cut_on_character_boundary(std::string_view text, std::size_t limit) {
  std::size_t end = std::min(limit, text.size());
  if (end < text.size()) {
    // Back over continuation bytes (10xxxxxx) to the lead byte of the
    // sequence that byte `end` belongs to; a sequence has at most three of
    // them, so a run of stray continuation bytes cannot empty the text.
    for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u; ++back) --end;
  }
  return text.substr(0, end);
}

Json redact_string(const std::string& text) {
  if (text.size() <= kRedactedStringLimit) return text;
  std::string cut(cut_on_character_boundary(text, kRedactedStringLimit));
  cut.append(kTruncatedSuffix);
  return cut;
}

}  // namespace

std::string normalize_json_key(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (char c : key) {
    if (!is_removed_key_char(c)) out.push_back(core::to_lower_ascii(c));
  }
  return out;
}

bool is_sensitive_json_key(std::string_view key) { return is_listed(normalize_json_key(key)); }

Json redact_sensitive_json_keys(std::optional<std::string_view> key, const Json& value) {
  if (key) {
    const std::string normalized = normalize_json_key(*key);
    if (normalized == kContentKey || is_listed(normalized)) return std::string(kRedactedMarker);
  }
  if (value.is_string()) return redact_string(value.get_ref<const std::string&>());
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& element : value) out.push_back(redact_sensitive_json_keys(key, element));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [member_key, member_value] : value.items()) {
      out[member_key] = redact_sensitive_json_keys(std::string_view(member_key), member_value);
    }
    return out;
  }
  return value;
}

}  // namespace talmosk::telemetry
