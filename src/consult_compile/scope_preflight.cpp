/*
 * Decides whether a consult turn gets a scope preflight, first by its template id and then by the
 * style scope or the message wording. It reports the preflight's kind, a route reason derived from
 * that kind and a discovery round count. Style multi_other turns also carry field names recalled
 * from thread history, and per-type World Bible patches carry the one matched type word. A
 * separate function raises Style Bible audit turns to eight tool rounds.
 */
#include "consult_compile/scope_preflight.hpp"

#include "chat_harness/data.hpp"
#include "consult_compile/data.hpp"
#include "consult_compile/message_text.hpp"
#include "core/regex.hpp"

namespace talmosk::consult_compile {
namespace {

ScopePreflight active_preflight(std::string kind, std::uint32_t rounds) {
  ScopePreflight preflight;
  // The reason is built before kind is moved from, so "world_bulk" gives "world_bulk_preflight".
  preflight.route_reason = kind + "_preflight";
  preflight.kind = std::move(kind);
  preflight.max_discovery_rounds = rounds;
  return preflight;
}

// The type patterns are compiled at each call, as cheap as the turn is rare.
std::optional<std::string> world_patch_type_word(std::string_view stripped) {
  for (const WorldPatchTypePattern& row : world_patch_type_patterns()) {
    auto compiled = core::Regex::compile(row.pattern);
    if (!compiled) chat_harness::stop_on_bad_data("world patch type pattern", compiled.error());
    // Rows are tried in table order and the first matching pattern's type wins; a pattern that
    // fails to compile stops through the bad-data handler.
    if (compiled->is_match(stripped)) return row.type;
  }
  return std::nullopt;
}

}  // namespace

bool is_world_bulk_intent(std::string_view message, std::string_view template_id) {
  const std::string s = strip_consult_message(message);
  if (s.empty()) return false;
  if (consult_pattern_matches("world bulk scope", s)) return true;
  // The scope pattern applies under any template, but the template pattern only applies under
  // "world.proposal". A "world.patch_entries" turn therefore needs the scope pattern to count as
  // bulk.
  return template_id == "world.proposal" && consult_pattern_matches("world bulk template", s);
}

ScopePreflight classify_scope_preflight(const std::optional<std::string>& template_id, const core::Json* turn_hints,
                                        std::string_view message, const core::Json& thread_history) {
  const auto scope = hinted_or_classified_scope(turn_hints, message);
  if (!template_id) return {};
  const std::string& id = *template_id;
  if (id == "project-setup-proposals") return active_preflight("project_setup", 2);
  if (id == "style.proposal") {
    if (scope == StyleProposalScope::MultiOther) {
      ScopePreflight preflight = active_preflight("style_multi_other", 1);
      preflight.captured_style_fields = recall_captured_style_fields(thread_history);
      return preflight;
    }
    if (scope == StyleProposalScope::MultiAll) return active_preflight("style_multi_all", 0);
    // Single or unclassified style turns get no preflight.
    return {};
  }
  if (id == "world.proposal") {
    return is_world_bulk_intent(message, id) ? active_preflight("world_bulk", 1) : ScopePreflight{};
  }
  if (id == "world.patch_entries") {
    // A named entry type takes precedence over the bulk test, which is reached only when no type
    // pattern matches.
    if (auto type = world_patch_type_word(strip_consult_message(message))) {
      ScopePreflight preflight = active_preflight("world_patch_type", 1);
      preflight.world_patch_types.push_back(std::move(*type));
      return preflight;
    }
    return is_world_bulk_intent(message, id) ? active_preflight("world_bulk", 1) : ScopePreflight{};
  }
  return {};
}

std::optional<std::uint32_t> resolve_style_audit_tool_rounds(const std::optional<std::string>& template_id,
                                                             std::optional<StyleProposalScope> scope,
                                                             bool has_prompt_sections, std::string_view message) {
  constexpr std::uint32_t kRaisedRounds = 8;
  if (has_prompt_sections || !template_id || *template_id != "style.proposal") return std::nullopt;
  // An explicit multi_other scope raises the rounds whatever the wording; single and multi_all
  // scopes never do.
  if (scope == StyleProposalScope::MultiOther) return kRaisedRounds;
  if (scope) return std::nullopt;
  const std::string s = strip_consult_message(message);
  // With no scope, both an audit verb and a style bible word must appear in the stripped message.
  if (consult_pattern_matches("style audit verbs", s) && consult_pattern_matches("style bible word", s)) {
    return kRaisedRounds;
  }
  return std::nullopt;
}

}  // namespace talmosk::consult_compile
