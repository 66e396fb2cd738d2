/*
 * Turns an assistant reply into captured proposals plus display text. candidate_values pulls JSON
 * values out of the reply and expand_items flattens them one level. read_capture runs every item
 * through the three item readers and de-duplicates each kind separately. cleaned_prose strips
 * promotable fences and proposal wording before the display text is built. detect_proposal_talk
 * reuses the fence pattern and the promotable test.
 */
#include "chat_harness/proposal_capture.hpp"

#include <set>
#include <string>
#include <vector>

#include "chat_harness/patterns.hpp"
#include "chat_harness/proposal_items.hpp"
#include "chat_harness/proposal_notes.hpp"
#include "chat_harness/world_extract.hpp"
#include "core/unicode.hpp"

namespace talmosk::chat_harness {
namespace {

using core::Json;

// Whether a closed block's body is, exactly as written, a promotable proposal.
bool is_promotable_block(std::string_view body) {
  // Uses the strict parser with no trailing-comma repair, so a block that only parses leniently is
  // not promotable here even though capture reads it.
  auto parsed = core::parse_json(body);
  return parsed && has_promotable_proposal(*parsed);
}

// Each tier is tried only when the one before it produced nothing parsable: every closed fence,
// then the first open fence, then the span from the first "{" to the last "}". For "see {a} and
// {b}" that span is "{a} and {b}", which does not parse, so there are no candidates.
std::vector<Json> candidate_values(std::string_view reply) {
  // Function-local statics bind the catalogue entries on the first call; an unknown name stops the
  // process at that point.
  static const PatternList& fenced = chat_pattern("fenced block regex");
  static const PatternList& open_fence = chat_pattern("open fence regex");
  std::vector<Json> candidates;
  for (const core::RegexMatch& match : fenced.single().find_all(reply)) {
    if (auto value = parse_json_lenient(match.group(reply, 1))) candidates.push_back(std::move(*value));
  }
  if (!candidates.empty()) return candidates;
  if (auto match = open_fence.single().find(reply)) {
    if (auto value = parse_json_lenient(match->group(reply, 1))) candidates.push_back(std::move(*value));
  }
  if (!candidates.empty()) return candidates;
  const std::size_t first = reply.find('{');
  const std::size_t last = reply.rfind('}');
  if (first != std::string_view::npos && last != std::string_view::npos && last > first) {
    if (auto value = parse_json_lenient(reply.substr(first, last - first + 1))) candidates.push_back(std::move(*value));
  }
  return candidates;
}

std::vector<Json> expand_items(std::vector<Json> candidates) {
  std::vector<Json> items;
  for (Json& candidate : candidates) {
    const Json* wrapped = core::find_key(candidate, "proposals");
    // The array test runs first, so only non-array candidates are unwrapped through proposals;
    // array elements are moved, while proposals elements are copied.
    if (candidate.is_array()) {
      for (Json& element : candidate) items.push_back(std::move(element));
    } else if (wrapped != nullptr && wrapped->is_array()) {
      for (const Json& element : *wrapped) items.push_back(element);
    } else {
      items.push_back(std::move(candidate));
    }
  }
  return items;
}

// Appends `proposal` to `list` when its key is new.
void add_unique(Json& list, std::set<std::string>& keys, Json proposal, const std::string& key) {
  if (keys.insert(key).second) list.push_back(std::move(proposal));
}

Json read_capture(std::string_view reply) {
  Json capture{{"style", Json::array()}, {"world", Json::array()}, {"metadata", Json::array()}};
  std::set<std::string> style_keys;
  std::set<std::string> world_keys;
  std::set<std::string> metadata_keys;
  for (const Json& item : expand_items(candidate_values(reply))) {
    if (auto style = read_style_proposal(item)) {
      const std::string key = core::to_compact_json(*style);
      add_unique(capture["style"], style_keys, std::move(*style), key);
    }
    // World proposals are keyed by their entry alone, so a later proposal for the same entry with
    // a different rationale is dropped; style and metadata keys cover the whole record.
    for (Json& world : read_world_proposals(item)) {
      const std::string key = core::to_compact_json(world.at("entry"));
      add_unique(capture["world"], world_keys, std::move(world), key);
    }
    if (auto metadata = read_metadata_proposal(item)) {
      const std::string key = core::to_compact_json(*metadata);
      add_unique(capture["metadata"], metadata_keys, std::move(*metadata), key);
    }
  }
  // The extraction suggestion is read from the full reply text, not from the parsed items.
  if (auto suggestion = read_world_extract_suggestion(reply)) capture["worldExtract"] = std::move(*suggestion);
  return capture;
}

bool holds_proposals(const Json& capture) {
  return !capture["style"].empty() || !capture["world"].empty() || !capture["metadata"].empty();
}

std::string cleaned_prose(std::string_view reply, const Json& capture) {
  static const PatternList& fenced = chat_pattern("fenced block regex");
  static const PatternList& intro_lines = chat_pattern("intro line regex");
  static const PatternList& headings = chat_pattern("proposal heading regex");
  static const PatternList& newline_runs = chat_pattern("newline collapse regex");
  // A closed fence is kept verbatim unless its body is promotable; in that case the whole fence,
  // markers included, is removed.
  std::string text = fenced.single().replace_all(reply, [reply](const core::RegexMatch& match) {
    const std::string_view whole = match.group(reply, 0);
    return is_promotable_block(match.group(reply, 1)) ? std::string() : std::string(whole);
  });
  for (const core::Regex& intro : intro_lines.patterns()) text = intro.replace_all(text, "");
  text = strip_world_extract_suggestions(text);
  // Headings go only when capture found something, so a reply with proposal headings but no usable
  // JSON keeps them.
  if (holds_proposals(capture)) text = headings.single().replace_all(text, "");
  text = newline_runs.single().replace_all(core::trim_white_space(text), "\n\n");
  return std::string(core::trim_white_space(text));
}

}  // namespace

std::optional<Json> parse_json_lenient(std::string_view text) {
  static const PatternList& trailing_comma = chat_pattern("trailing comma regex");
  const std::string_view trimmed = core::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  if (auto parsed = core::parse_json(trimmed)) return std::move(*parsed);
  // Each match is replaced by its first group, and the strict parser is tried once more on the
  // repaired text; if that fails too, the result is nothing.
  const std::string repaired = trailing_comma.single().replace_all(
      trimmed, [trimmed](const core::RegexMatch& match) { return std::string(match.group(trimmed, 1)); });
  if (auto parsed = core::parse_json(repaired)) return std::move(*parsed);
  return std::nullopt;
}

Json capture_proposals_from_reply(std::string_view reply, bool strict_display) {
  Json capture = read_capture(reply);
  std::string display = capture_display_text(cleaned_prose(reply, capture), capture, strict_display);
  return Json{{"displayText", std::move(display)}, {"proposalCapture", std::move(capture)}};
}

bool detect_proposal_talk(std::string_view reply_text) {
  static const PatternList& fence_probe = chat_pattern("json fence probe");
  static const PatternList& fenced = chat_pattern("fenced block regex");
  static const PatternList& kind_probe = chat_pattern("kind probe");
  static const PatternList& world_patch_prose = chat_pattern("world patch prose");
  static const PatternList& proposal_prose = chat_pattern("proposal prose");
  static const PatternList& listed_below = chat_pattern("listed below prose");
  static const PatternList& world_bible_prose = chat_pattern("world bible prose");
  const std::string_view reply = core::trim_white_space(reply_text);
  if (reply.empty()) return false;
  // A closed fence that holds a promotable proposal means the reply carries real capture rather
  // than talk, so the result is false at once; the kind probe is consulted only when the fence
  // probe matches.
  if (fence_probe.matches(reply)) {
    for (const core::RegexMatch& match : fenced.single().find_all(reply)) {
      if (is_promotable_block(match.group(reply, 1))) return false;
    }
    if (kind_probe.matches(reply)) return true;
  }
  if (world_patch_prose.matches(reply) && proposal_prose.matches(reply)) return true;
  // Listed-below wording settles the result together with the world bible wording; no later test
  // is tried.
  if (listed_below.matches(reply)) return world_bible_prose.matches(reply);
  return false;
}

}  // namespace talmosk::chat_harness
