/*
 * Decides whether a consult turn goes through the full agent loop or a fast path of fixed
 * read-tool calls. route_consult_complexity checks conditions in a fixed priority: scope
 * preflight, strict proposal templates, an empty message, agent-only or mutation intent, two or
 * more chapters, then the fast-path candidates. It returns a ComplexityRoute with the reads, a
 * reason text and an agent flag. Intent tests apply named patterns from consult_pattern and
 * intent_expression to the message stripped of header lines. The planning helpers build
 * read_chapter, read_style_section and similar calls, and merge_preflight_read_tools deduplicates
 * them by name plus compact JSON arguments.
 */
#include "consult_compile/routing.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "consult_compile/complexity_policy.hpp"
#include "consult_compile/data.hpp"
#include "consult_compile/message_text.hpp"
#include "consult_compile/style_scope.hpp"
#include "core/unicode.hpp"

namespace talmosk::consult_compile {
namespace {

using core::Json;

bool has(std::string_view pattern, std::string_view text) { return consult_pattern_matches(pattern, text); }
bool intent(IntentExpression which, std::string_view text) { return intent_expression(which).is_match(text); }

PreflightReadTool read_call(std::string name, Json args = Json::object()) { return {std::move(name), std::move(args)}; }

// Agent routes leave the third member as nullopt and set the flag true, while the fast path in
// route_consult_complexity sets 0u and false.
ComplexityRoute agent_route(std::string reason, std::vector<PreflightReadTool> reads = {}) {
  return {std::move(reads), std::move(reason), std::nullopt, true};
}

// Trims before the duplicate test, so " c1" and "c1" count as one id; ids that trim to empty are
// dropped.
void add_distinct_trimmed(std::vector<std::string>& ids, std::set<std::string>& seen, std::string_view id) {
  std::string trimmed = core::trimmed_text(id);
  if (trimmed.empty() || seen.contains(trimmed)) return;
  seen.insert(trimmed);
  ids.push_back(std::move(trimmed));
}

// Named chapters are used alone whenever any survive trimming. Otherwise the hinted chapterIds
// come first, then the attached ids, deduplicated across both; non-string hint entries are
// skipped.
std::vector<std::string> turn_chapter_ids(const ComplexityRouteInput& input) {
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const std::string& id : input.named_chapter_ids) add_distinct_trimmed(ids, seen, id);
  if (!ids.empty()) return ids;
  if (input.turn_hints != nullptr) {
    const Json* hinted = core::find_key(*input.turn_hints, "chapterIds");
    if (hinted != nullptr && hinted->is_array()) {
      for (const Json& id : *hinted) {
        if (id.is_string()) add_distinct_trimmed(ids, seen, id.get_ref<const std::string&>());
      }
    }
  }
  for (const std::string& id : input.attached_chapter_ids) add_distinct_trimmed(ids, seen, id);
  return ids;
}

// A world-bible mention without a style-bible mention rules style out. Otherwise an explicit
// proposal is enough, or an action or problem phrase together with a style mention or topic;
// world_test mirrors this with the roles swapped.
bool style_test(std::string_view s) {
  if (has("world bible mention", s) && !has("style bible mention", s)) return false;
  if (has("explicit style proposal", s)) return true;
  const bool action = has("style action", s) || has("style problem", s);
  return action && (has("style bible mention", s) || has("style topic mention", s));
}

bool world_test(std::string_view s) {
  if (has("style bible mention", s) && !has("world bible mention", s)) return false;
  if (has("explicit world proposal", s)) return true;
  const bool action = has("world add action", s) || has("world patch action", s) || has("world problem", s);
  return action && (has("world bible mention", s) || has("world type topic", s));
}

bool template_is(const std::optional<std::string>& template_id, std::string_view id) {
  return template_id && *template_id == id;
}

// The candidates of the fast path, each yielding nothing or one read.
std::optional<PreflightReadTool> proposal_inbox_candidate(std::string_view message, std::string_view) {
  if (!has("proposal inbox", message)) return std::nullopt;
  return read_call("read_proposal_summary");
}

std::optional<PreflightReadTool> list_chapters_candidate(std::string_view s) {
  // Declines when the message also asks about status, or asks to read while naming a chapter
  // number, leaving those messages to the later candidates.
  if (s.empty() || !has("list chapters list", s) || !has("list chapters word", s)) return std::nullopt;
  if (has("list chapters status", s)) return std::nullopt;
  if (has("list chapters read", s) && has("chapter number", s)) return std::nullopt;
  return read_call("list_chapters");
}

std::optional<PreflightReadTool> glossary_candidate(std::string_view s) {
  if (s.empty() || !has("glossary slice", s)) return std::nullopt;
  if (has("style bible word", s) && !has("glossary word", s)) return std::nullopt;
  return read_call("read_glossary_slice");
}

std::optional<PreflightReadTool> single_chapter_candidate(std::string_view s, const std::vector<std::string>& ids) {
  if (s.empty() || ids.empty()) return std::nullopt;
  // Requires either a read-context phrase or a question mark. The field is "both" when source and
  // translated are both mentioned or neither is. Only the first chapter id is read.
  if (!has("chapter read context", s) && s.find('?') == std::string_view::npos) return std::nullopt;
  if (has("chapters plural", s) && !has("this chapter", s)) return std::nullopt;
  const bool source = has("source field", s);
  const bool translated = has("translated field", s);
  const char* field = source == translated ? "both" : (source ? "source" : "translated");
  return read_call("read_chapter", Json{{"chapterId", ids.front()}, {"field", field}});
}

std::optional<PreflightReadTool> style_section_candidate(std::string_view s) {
  if (s.empty() || !has("style section read", s)) return std::nullopt;
  // Without a detectable section key the candidate yields nothing, even when a read phrase
  // matched.
  const auto key = detect_style_section_key(s);
  if (!key) return std::nullopt;
  return read_call("read_style_section", Json{{"section", *key}});
}

std::optional<PreflightReadTool> world_type_candidate(std::string_view s) {
  if (s.empty() || !intent(IntentExpression::WorldTypeRead, s) || !has("world bible word", s)) return std::nullopt;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kTypes{{
      {"world characters", "character"},
      {"world locations", "location"},
      {"world factions", "faction"},
      {"world items", "item"},
      {"world creatures", "creature"},
  }};
  // The first type in table order whose pattern matches wins; when none matches, all world entries
  // are read without a type filter.
  for (const auto& [pattern, type] : kTypes) {
    if (has(pattern, s)) return read_call("read_world_entries", Json{{"type", type}});
  }
  return read_call("read_world_entries");
}

std::optional<PreflightReadTool> world_summary_candidate(std::string_view s) {
  // Excludes messages matching the typed world read, so this candidate and world_type_candidate
  // never both fire.
  if (s.empty() || !has("world bible word", s) || intent(IntentExpression::WorldTypeRead, s)) return std::nullopt;
  if (!has("world summary read", s)) return std::nullopt;
  return read_call("read_world_summary");
}

}  // namespace

Json preflight_read_tool_to_json(const PreflightReadTool& tool) { return Json{{"name", tool.name}, {"args", tool.args}}; }

std::optional<PreflightReadTool> read_tool_call_entry(const Json& item) {
  const Json* name = core::find_key(item, "name");
  if (name == nullptr || !name->is_string()) return std::nullopt;
  const Json* args = core::find_key(item, "args");
  return PreflightReadTool{name->get<std::string>(), args != nullptr ? *args : Json::object()};
}

// A turn is agent-only for a corpus search, a complex review, or a mention of tools only the agent
// has.
bool is_agent_only_intent(std::string_view message) {
  const std::string s = strip_consult_message(message);
  return intent(IntentExpression::CorpusSearch, s) || intent(IntentExpression::ComplexReview, s) ||
         has("agent only tools", s);
}

bool is_mutation_intent(std::string_view message) {
  const std::string s = strip_consult_message(message);
  if (style_test(s) || world_test(s)) return true;
  // Short of the style or world tests, both a propose-patch phrase and a bible-proposal phrase are
  // needed.
  return has("mutation propose patch", s) && has("mutation bible proposal", s);
}

std::vector<PreflightReadTool> plan_proposal_preflight_reads(std::string_view message,
                                                             const std::optional<std::string>& template_id) {
  std::vector<PreflightReadTool> reads;
  const std::string s = strip_consult_message(message);
  // list_chapters is planned only when the message names no chapter numbers.
  if (parse_chapter_references(s).empty() && has("list chapters word", s) &&
      intent(IntentExpression::ChapterEvidence, s)) {
    reads.push_back(read_call("list_chapters"));
  }
  // The template id can select the style or world branch without a bible word, but each branch
  // still needs its review phrase. The style read gets a section argument only when one is
  // detected.
  if ((template_is(template_id, "style.proposal") || has("style bible word", s)) && has("mutation review", s)) {
    const auto key = detect_style_section_key(s);
    reads.push_back(read_call("read_style_section", key ? Json{{"section", *key}} : Json::object()));
  }
  if ((template_is(template_id, "world.proposal") || has("world bible word", s)) && has("world mutation review", s)) {
    reads.push_back(read_call("read_world_summary"));
  }
  return reads;
}

ComplexityRoute route_agent_only_intent(std::string_view message, const std::optional<std::string>& template_id) {
  auto reads = plan_proposal_preflight_reads(message, template_id);
  if (reads.empty()) return agent_route("agent_only_intent");
  return agent_route("agent_only_intent_mutation_preflight", std::move(reads));
}

std::optional<FastPathRead> detect_fast_path_read(std::string_view message, const std::vector<std::string>& chapter_ids) {
  const std::string s = strip_consult_message(message);
  // Every candidate is evaluated, so the cost does not depend on the winner.
  const std::array<std::optional<PreflightReadTool>, 7> candidates{
      proposal_inbox_candidate(message, s), list_chapters_candidate(s),    glossary_candidate(s),
      single_chapter_candidate(s, chapter_ids), style_section_candidate(s), world_type_candidate(s),
      world_summary_candidate(s)};
  // Candidates are taken in array order and paired with reasons by index, so this order must match
  // consult_fast_path_reasons. A candidate with no reason at its index is never returned.
  const auto& reasons = consult_fast_path_reasons();
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i] && i < reasons.size()) return FastPathRead{{*candidates[i]}, reasons[i]};
  }
  return std::nullopt;
}

ComplexityRoute route_consult_complexity(const ComplexityRouteInput& input) {
  // Each check returns, so earlier rules win: a two-chapter message with mutation intent routes as
  // agent-only intent, not multi_chapter.
  if (input.scope_preflight_active) return agent_route("scope_preflight");
  const std::vector<std::string> chapter_ids = turn_chapter_ids(input);
  // Strict proposal templates go to the agent with proposal preflight reads before the
  // empty-message test, so even an empty message takes this route.
  if (input.template_id && is_strict_proposal_template(*input.template_id)) {
    return agent_route("consult_template_proposal_preflight",
                       plan_proposal_preflight_reads(input.message, input.template_id));
  }
  if (strip_consult_message(input.message).empty()) return agent_route("empty_message");
  if (is_agent_only_intent(input.message) || is_mutation_intent(input.message)) {
    return route_agent_only_intent(input.message, input.template_id);
  }
  // Two or more distinct chapters bypass the fast path, which reads at most one chapter.
  if (chapter_ids.size() >= 2) return agent_route("multi_chapter");
  if (auto fast = detect_fast_path_read(input.message, chapter_ids)) {
    // With a template, the fast-path reason gets the prefix "template_fast_"; without one it is
    // used as is.
    std::string reason = input.template_id ? "template_fast_" + fast->reason : fast->reason;
    return {std::move(fast->reads), std::move(reason), 0u, false};
  }
  return agent_route(input.template_id ? "consult_template" : "no_fast_match");
}

std::vector<PreflightReadTool> plan_chapter_evidence_reads(std::string_view message,
                                                           const std::optional<std::string>& template_id,
                                                           const std::vector<std::string>& attached_chapter_ids,
                                                           const std::vector<std::string>& chapter_catalog,
                                                           std::optional<std::size_t> limit) {
  const std::size_t cap = limit.value_or(8);
  const std::string s = strip_consult_message(message);
  // Reads are planned only for a style.proposal template with attachments, or for a chapter-list
  // word together with chapter-evidence intent.
  const bool planned = (template_is(template_id, "style.proposal") && !attached_chapter_ids.empty()) ||
                       (has("list chapters word", s) && intent(IntentExpression::ChapterEvidence, s));
  if (!planned) return {};
  std::vector<std::string> chapters;
  if (!attached_chapter_ids.empty()) {
    for (const std::string& id : attached_chapter_ids) {
      if (chapters.size() >= cap) break;
      std::string trimmed = core::trimmed_text(id);
      if (!trimmed.empty()) chapters.push_back(std::move(trimmed));
    }
  } else if (auto numbers = parse_chapter_references(message, chapter_catalog.size() + 1000); !numbers.empty()) {
    for (std::uint64_t n : numbers) {
      if (chapters.size() >= cap) break;
      if (n >= 1 && n <= chapter_catalog.size()) chapters.push_back(chapter_catalog[n - 1]);
    }
  } else {
    // With neither attachments nor named numbers, the first min(cap, 3) catalogue entries are
    // read.
    for (std::size_t i = 0; i < chapter_catalog.size() && i < std::min<std::size_t>(cap, 3); ++i) {
      chapters.push_back(chapter_catalog[i]);
    }
  }
  std::vector<PreflightReadTool> reads;
  for (std::string& id : chapters) reads.push_back(read_call("read_chapter", Json{{"chapterId", id}, {"field", "both"}}));
  return reads;
}

std::string preflight_read_tool_key(const PreflightReadTool& tool) {
  std::string args;
  // If serialization throws, the arguments become "{}", so all such tools of one name share a key.
  try {
    args = core::to_compact_json(tool.args);
  } catch (const std::exception&) {
    args = "{}";
  }
  return tool.name + ":" + args;
}

// Existing entries are kept as given, duplicates included. Each added tool is kept only if its key
// is new to both lists, so the first occurrence wins.
std::vector<PreflightReadTool> merge_preflight_read_tools(const std::vector<PreflightReadTool>& existing,
                                                          const std::vector<PreflightReadTool>& added) {
  std::vector<PreflightReadTool> merged = existing;
  std::set<std::string> keys;
  for (const auto& tool : existing) keys.insert(preflight_read_tool_key(tool));
  for (const auto& tool : added) {
    if (keys.insert(preflight_read_tool_key(tool)).second) merged.push_back(tool);
  }
  return merged;
}

}  // namespace talmosk::consult_compile
