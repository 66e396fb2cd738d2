/*
 * Decides whether to ask the gold-sample warehouse for exemplars, builds the request from the act
 * request's languages, style and texts, and folds the reply into state. A language pair id and a
 * non-blank text to match must both exist before any call; on a repropose pass the harness issue
 * codes must also pass the remediation check. The reply's picked ids and sample strings go into
 * gsw_picked_ids and pending_design_gold_sample_strings, which compile_design later reads.
 */
#include "production_graph/nodes/gold_exemplar_node.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "core/unicode.hpp"
#include "db/gold_sample_bridge.hpp"
#include "production_graph/nodes/retrieve_context_node.hpp"
#include "production_graph/orchestrator/production_nodes.hpp"

namespace talmosk::production_graph {

using core::Json;

namespace {

constexpr ProductionNodeId kGoldNode = ProductionNodeId::retrieve_gold_exemplars;

// A context window this small gets one exemplar instead of four.
constexpr std::uint32_t kGoldSmallWindowTokens = 8192;

// Issue codes that make a remediation request worthwhile on a repropose pass, matched by exact
// string.
constexpr std::array<std::string_view, 8> kGoldRemediationTriggers = {
    "H_OUT_PROMPT_LEAK",     "H_OUT_SHORT_RATIO",       "H_OUT_NO_THAI_SCRIPT",    "H_OUT_NO_LATIN_SCRIPT",
    "H_OUT_ENGLISH_LEAKAGE", "H_OUT_NO_TARGET_SCRIPT", "H_OUT_NO_BURMESE_SCRIPT", "H_OUT_ENGLISH_RATIO_HIGH",
};

// Codes that veto remediation: the missing world target, or any H_REV_ code containing
// PROTECTED_TERM.
bool is_gold_remediation_blocker(std::string_view code) {
  return code == "H_OUT_WORLD_TARGET_MISSING" ||
         (code.starts_with("H_REV_") && code.find("PROTECTED_TERM") != std::string_view::npos);
}

// Whether a repropose pass's warnings call for remediation: at least one
// trigger and no blocker anywhere in the list.
bool gold_warnings_call_for_remediation(const std::vector<std::string>& codes) {
  // Blockers are checked first, so {H_OUT_SHORT_RATIO, H_OUT_WORLD_TARGET_MISSING} gives false,
  // while {H_OUT_SHORT_RATIO} alone gives true; an empty list gives false.
  if (std::any_of(codes.begin(), codes.end(), [](const std::string& code) { return is_gold_remediation_blocker(code); })) {
    return false;
  }
  return std::any_of(codes.begin(), codes.end(), [](const std::string& code) {
    return std::find(kGoldRemediationTriggers.begin(), kGoldRemediationTriggers.end(), code) !=
           kGoldRemediationTriggers.end();
  });
}

// A missing key reads as an empty string, which the callers treat as blank.
std::string gold_request_text(const Json& request, std::string_view key) {
  return core::string_at(request, key).value_or("");
}

// The style preset as a genre, unless blank or "literal".
Json gold_genre_id(const Json& request) {
  const auto style = core::string_at(request, "style");
  if (!style) return nullptr;
  const std::string_view trimmed = core::trim_white_space(*style);
  if (trimmed.empty() || trimmed == "literal") return nullptr;
  return std::string(trimmed);
}

// Texts the warehouse is told not to return: the text members of the style bible's gold samples,
// then each non-blank string of gswGoldSampleStrings.
Json gold_exclude_texts(const Json& request) {
  Json excludes = Json::array();
  if (const Json* bible = core::find_key(request, "styleBible")) {
    if (const Json* samples = core::find_key(*bible, "goldSamples"); samples && samples->is_array()) {
      for (std::string& text : collect_text_members(*samples)) excludes.push_back(std::move(text));
    }
  }
  if (const Json* held = core::find_key(request, "gswGoldSampleStrings"); held && held->is_array()) {
    for (const Json& item : *held) {
      if (item.is_string() && !core::is_blank(item.get_ref<const std::string&>())) excludes.push_back(item);
    }
  }
  return excludes;
}

// Non-string items are skipped; a missing or non-array member gives an empty list.
std::vector<std::string> gold_string_items_at(const Json& reply, std::string_view key) {
  std::vector<std::string> items;
  if (const Json* list = core::find_key(reply, key); list && list->is_array()) {
    for (const Json& item : *list) {
      if (item.is_string()) items.push_back(item.get<std::string>());
    }
  }
  return items;
}

// Every exit after the started milestone goes through here, so a skipped pass reports "gsw=0".
void complete_gold_node(ProductionGraphState& state, std::size_t picked) {
  record_production_node_milestone(state, kGoldNode, ProductionTraceMilestoneStatus::completed,
                                   "gsw=" + std::to_string(picked));
}

}  // namespace

std::string gold_sample_genre_for_language_pair(std::string_view language_from, std::string_view language_to) {
  const std::string from = core::to_lower_full(core::trim_white_space(language_from));
  const std::string to = core::to_lower_full(core::trim_white_space(language_to));
  // Aliases are checked before the generic rule, so "EN" to "My" gives en-mm-literary; "French" to
  // "Brazilian Portuguese" gives french-brazilian_portuguese-literary.
  if ((from == "en" && (to == "mm" || to == "my")) || (from == "english" && to == "burmese")) return "en-mm-literary";
  if (((from == "mm" || from == "my") && to == "en") || (from == "burmese" && to == "english")) return "mm-en-literary";
  if (from.empty() || to.empty()) return "";
  std::string id = from + "-" + to + "-literary";
  std::replace(id.begin(), id.end(), ' ', '_');
  return id;
}

std::vector<std::string> collect_text_members(const Json& items) {
  std::vector<std::string> texts;
  if (!items.is_array()) return texts;
  for (const Json& item : items) {
    // Items without a string text member are skipped.
    if (auto text = core::string_at(item, "text")) texts.push_back(std::move(*text));
  }
  return texts;
}

void run_retrieve_gold_exemplars_node(ProductionGraphState& state, const GoldSampleDispatch& dispatch) {
  record_production_node_milestone(state, kGoldNode, ProductionTraceMilestoneStatus::started);
  if (!state.production_act_request || !state.production_act_request->request.is_object()) {
    return complete_gold_node(state, 0);
  }
  const Json& request = state.production_act_request->request;
  const std::string pair_id = gold_sample_genre_for_language_pair(gold_request_text(request, "languageFrom"),
                                                                  gold_request_text(request, "languageTo"));
  // Revise runs match against the draft being revised, all other tasks against the source text.
  const bool revise = state.production_act_request->task == ProductionTask::revise;
  const std::string match_text = gold_request_text(request, revise ? "draftText" : "sourceText");
  if (pair_id.empty() || core::is_blank(match_text)) return complete_gold_node(state, 0);

  const std::vector<std::string> codes = harness_issue_codes(state, true);
  // A repropose pass is marked by existing production feedback; only then are the issue codes
  // checked and sent.
  const bool repropose = state.production_feedback.has_value();
  // A skipped repropose pass leaves the pending samples and picked ids as they were.
  if (repropose && !gold_warnings_call_for_remediation(codes)) return complete_gold_node(state, 0);

  // genreId is null for a missing, blank or "literal" style.
  Json gold_request{{"pairId", pair_id},
                    {"genreId", gold_genre_id(request)},
                    {"matchText", match_text},
                    {"excludeTexts", gold_exclude_texts(request)}};
  std::string_view method = "host_gold_sample_select_for_compile";
  if (repropose) {
    method = "host_gold_sample_select_for_remediation";
    gold_request["issueCodes"] = codes;
  } else {
    const auto window = state.production_loop.probed_context_window_tokens;
    // E.g. a probed window of 4096 tokens asks for 1 sample, while 32768 or an unknown window asks
    // for 4; remediation requests send issue codes instead of a limit.
    gold_request["limit"] = window && *window >= 1 && *window <= kGoldSmallWindowTokens ? 1 : 4;
  }

  // A warehouse that cannot answer counts as an empty reply; its text is dropped.
  const core::Result<Json> reply = dispatch(method, gold_request);
  const Json empty_reply{{"samples", Json::array()}, {"pickedIds", Json::array()}, {"pickReason", "warehouse_not_ready"}};
  // The fallback has the same shape as a real reply, so the steps below need no separate failure
  // branch.
  const Json& answer = reply ? *reply : empty_reply;

  const std::vector<std::string> picked = gold_string_items_at(answer, "pickedIds");
  // Ids already recorded by earlier passes are not added again, and earlier ids keep their place.
  for (const std::string& id : picked) {
    if (std::find(state.gsw_picked_ids.begin(), state.gsw_picked_ids.end(), id) == state.gsw_picked_ids.end()) {
      state.gsw_picked_ids.push_back(id);
    }
  }
  // The samples replace the pending list rather than extending it, so a failed call leaves it
  // empty.
  state.pending_design_gold_sample_strings = gold_string_items_at(answer, "samples");
  // The milestone counts the reply's picked ids, including those that were already in
  // gsw_picked_ids.
  complete_gold_node(state, picked.size());
}

void run_retrieve_gold_exemplars_node(ProductionGraphState& state) {
  run_retrieve_gold_exemplars_node(state, db::dispatch_gold_sample_host_method);
}

void install_gold_exemplar_node_body() {
  // The body ignores the database and the step input and always reports success.
  set_production_node_body(kGoldNode, [](db::AppDb&, ProductionGraphState& state, const Json&) -> core::Result<void> {
    run_retrieve_gold_exemplars_node(state);
    return {};
  });
}

}  // namespace talmosk::production_graph
