/*
 * Reads and removes the world-extract suggestion a reply may carry after a marker comment, using
 * the patterns registered under the chat pattern names. Reading isolates the text after the first
 * marker and parses the first object the JSON pattern finds there. Stripping is meant for display
 * text.
 */
#include "chat_harness/world_extract.hpp"

#include "chat_harness/patterns.hpp"

namespace talmosk::chat_harness {
namespace {

using core::Json;

// A missing key or a non-array value gives an empty array. Non-string elements are dropped, so
// ["c1", 3] yields ["c1"].
Json string_values_at(const Json& object, std::string_view key) {
  Json strings = Json::array();
  const Json* array = core::find_key(object, key);
  if (array == nullptr || !array->is_array()) return strings;
  for (const Json& element : *array) {
    if (element.is_string()) strings.push_back(element);
  }
  return strings;
}

}  // namespace

std::optional<Json> read_world_extract_suggestion(std::string_view reply) {
  static const PatternList& marker = chat_pattern("world extract marker regex");
  static const PatternList& object = chat_pattern("world extract json regex");
  const auto found = marker.single().find(reply);
  if (!found) return std::nullopt;
  // The piece after the first marker, up to the next marker written exactly
  // the same way.
  const std::string_view marker_text = reply.substr(found->begin(), found->end() - found->begin());
  std::string_view piece = reply.substr(found->end());
  // The piece ends at the next copy of the exact marker text, so a second suggestion cannot leak
  // its object into the first one.
  if (const std::size_t next = piece.find(marker_text); next != std::string_view::npos) piece = piece.substr(0, next);
  const auto braces = object.single().find(piece);
  if (!braces) return std::nullopt;
  auto parsed = core::parse_json(piece.substr(braces->begin(), braces->end() - braces->begin()));
  if (!parsed) return std::nullopt;
  Json suggestion{{"chapterIds", string_values_at(*parsed, "chapterIds")}, {"hints", string_values_at(*parsed, "hints")}};
  // Both lists empty counts as no suggestion, so a marker followed by {} or by only non-string ids
  // is ignored.
  if (suggestion["chapterIds"].empty() && suggestion["hints"].empty()) return std::nullopt;
  return suggestion;
}

std::string strip_world_extract_suggestions(std::string_view text) {
  static const PatternList& marker = chat_pattern("world extract marker regex");
  static const PatternList& strip = chat_pattern("world extract strip regex");
  // Text without a marker is returned as an unchanged copy, and the replacement is never run on
  // it.
  if (!marker.matches(text)) return std::string(text);
  return strip.single().replace_all(text, "\n\n");
}

}  // namespace talmosk::chat_harness
