/*
 * The design-goal nodes turn a JSON working document into a new one, each appending start and
 * finish milestones. compile_design builds the `designCompile` snapshot from the goal, pending
 * gold strings, anchor notes and feedback, unless a small-context translate skips it. The chat-act
 * provider hop only marks a revise request as failed. harness_review hands acts without their own
 * harness record to the design review. An act that has its own harness record is classified from
 * its debug, its findings are merged into `qualitySignals`, and a `harnessReview` record is
 * written. Other cases are only marked.
 */
#include "design_sessions/design_goal_nodes.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/clock.hpp"
#include "core/unicode.hpp"
#include "production_graph/nodes/compile_nodes.hpp"
#include "production_harness/design_review.hpp"
#include "production_harness/issues.hpp"
#include "production_harness/review.hpp"

namespace talmosk::design_sessions {
namespace {

using core::Json;
using production_harness::append_design_goal_node_milestone;
using production_harness::ProductionQualitySignal;
using production_harness::ProductionQualityState;

constexpr std::string_view kCompileNode = "compile_design";
constexpr std::string_view kReviewNode = "harness_review";
// Probed windows from 1 up to this many tokens count as small, e.g. 8192 skips but 8193 does not.
constexpr std::uint64_t kSmallContextTokens = 8192;

// The string items of the array at `pointer`, in order and untrimmed; a
// missing place or one that is not an array gives none.
std::vector<std::string> string_items(const Json& document, std::string_view pointer) {
  std::vector<std::string> items;
  const Json* list = core::find_key_path(document, pointer);
  if (list == nullptr || !list->is_array()) return items;
  for (const Json& item : *list) {
    if (item.is_string()) items.push_back(item.get<std::string>());
  }
  return items;
}

// A missing place copies as JSON null, so the snapshot key is still written with a null value.
Json copy_at(const Json& document, std::string_view pointer) {
  const Json* value = core::find_key_path(document, pointer);
  return value != nullptr ? *value : Json(nullptr);
}

// The probed window as a 32-bit count, when it is written as a whole number;
// a value that does not fit counts as outside every range.
std::optional<std::uint64_t> probed_window(const Json& document) {
  const Json* window = core::find_key_path(document, "/productionLoop/probedContextWindowTokens");
  // Only integer JSON counts: 4096.0 or "4096" gives none.
  if (window == nullptr || !window->is_number_integer()) return std::nullopt;
  if (window->is_number_unsigned()) return window->get<std::uint64_t>();
  const std::int64_t value = window->get<std::int64_t>();
  // A negative window, e.g. -5, gives none and so never takes the skip.
  if (value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

bool takes_small_context_skip(const Json& document) {
  const Json* task = core::find_key_path(document, "/productionActRequest/task");
  // Only an exact "translate" task can skip; any anchor id or pending gold string below also
  // forces the full compile. A window of 0 fails the range check.
  if (task == nullptr || *task != Json("translate")) return false;
  if (!string_items(document, "/goal/anchorIds").empty()) return false;
  if (!string_items(document, "/pendingDesignGoldSampleStrings").empty()) return false;
  const auto window = probed_window(document);
  return window && *window >= 1 && *window <= kSmallContextTokens;
}

// The chat request: `chatActRequest` when that key is present, else
// `legacyActReviseRequest`; nullptr when neither is.
const Json* chat_request(const Json& document) {
  // The key's presence decides: a `chatActRequest` that is null still wins over
  // `legacyActReviseRequest`.
  if (const Json* request = core::find_key(document, "chatActRequest")) return request;
  return core::find_key(document, "legacyActReviseRequest");
}

std::optional<std::string> non_blank_trimmed(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string text = core::trimmed_text(value->get<std::string>());
  if (text.empty()) return std::nullopt;
  return text;
}

// The first non-blank trimmed `languageTo` or scope language wins, in this order: chat request,
// compiled scope, production request. When none is set the word "target" is used.
std::string design_target_language(const Json& document) {
  if (const Json* request = chat_request(document)) {
    if (auto language = non_blank_trimmed(core::find_key(*request, "languageTo"))) return *language;
  }
  if (auto language = non_blank_trimmed(core::find_key_path(document, "/designCompile/scope/targetLanguage"))) {
    return *language;
  }
  if (auto language = non_blank_trimmed(core::find_key_path(document, "/productionActRequest/request/languageTo"))) {
    return *language;
  }
  return "target";
}

// The anchor notes of the requested ids: the loader trims the ids and keeps
// open and proposed anchors; a note is kept only when its id is one of the
// ids exactly as requested.
core::Result<std::vector<Json>> requested_anchor_notes(db::AppDb& db, const std::string& project_id,
                                                       const std::vector<std::string>& anchor_ids) {
  auto notes = production_graph::load_design_anchor_notes(db, project_id, anchor_ids);
  if (!notes) return core::fail(notes.error());
  // The set holds the ids untrimmed, so a request for " a7 " loads anchor "a7" through the
  // trimming loader but drops its note here.
  const std::unordered_set<std::string> requested(anchor_ids.begin(), anchor_ids.end());
  std::vector<Json> kept;
  for (Json& note : *notes) {
    const auto id = core::string_at(note, "id");
    if (id && requested.contains(*id)) kept.push_back(std::move(note));
  }
  return kept;
}

Json harness_feedback(const Json& document) {
  // A prepared feedback list is used as is only when it is an array; otherwise the lines are
  // rebuilt from `qualitySignals`.
  if (const Json* prepared = core::find_key_path(document, "/productionFeedback/harnessFeedback");
      prepared != nullptr && prepared->is_array()) {
    return *prepared;
  }
  Json lines = Json::array();
  const Json* signals = core::find_key(document, "qualitySignals");
  if (signals == nullptr) return lines;
  for (const production_graph::ProductionFeedbackLine& line :
       production_graph::dedupe_string_pairs(production_harness::read_production_quality_signals(*signals))) {
    lines.push_back(Json{{"source", line.source}, {"message", line.message}, {"proposalId", nullptr}});
  }
  return lines;
}

bool act_is_reviewable(const Json& act) {
  const Json* translation = core::find_key(act, "translation");
  // `ok` must be exactly JSON true, and the translation must be a string that is not blank.
  return core::bool_at(act, "ok") == true && translation != nullptr && translation->is_string() &&
         !core::is_blank(translation->get<std::string>());
}

// An act whose debug carries no output-harness record of its own (or one
// under a segment merge) goes to the design review.
bool needs_design_review(const Json& act) {
  if (!act_is_reviewable(act)) return false;
  const Json* debug = core::find_key(act, "debug");
  // A missing debug, or any debug under a segment merge, sends the act to the design review
  // whatever else it holds.
  if (debug == nullptr || core::find_key(*debug, "segmentMerge") != nullptr) return true;
  // Either record counts: a top-level `outputHarness` or one under `revision` keeps the act out of
  // the design review.
  return core::find_key(*debug, "outputHarness") == nullptr &&
         core::find_key_path(*debug, "/revision/outputHarness") == nullptr;
}

// Appends each finding not yet in the list (same source, message and code).
void merge_findings(Json& signals, const std::vector<ProductionQualitySignal>& findings) {
  // `present` grows with each appended finding, so a finding repeated within `findings` is added
  // once.
  std::vector<ProductionQualitySignal> present = production_harness::read_production_quality_signals(signals);
  for (const ProductionQualitySignal& finding : findings) {
    if (production_harness::harness_issue_list_contains(present, finding)) continue;
    signals.push_back(production_harness::serialize_production_quality_signal(finding));
    present.push_back(finding);
  }
}

// Called only for a reviewable act whose debug exists, so the `at` lookups of `debug` and
// `translation` find their keys.
Json pass_through_review(Json document) {
  Json& act = document["act"];
  const Json debug = act.at("debug");
  const std::string translation = core::trimmed_text(act.at("translation").get<std::string>());
  const ProductionQualityState quality = production_harness::classify_harness_quality(true, translation, &debug);
  const std::vector<ProductionQualitySignal> findings = production_harness::collect_act_output_harness_findings(debug);
  const std::size_t warnings = production_harness::collect_harness_warnings(debug).size();
  const std::string quality_name(production_harness::quality_state_wire_name(quality));

  Json signals = Json::array();
  // Earlier signals are kept only when they form an array; anything else is replaced by a fresh
  // list.
  if (const Json* earlier = core::find_key(document, "qualitySignals"); earlier != nullptr && earlier->is_array()) {
    signals = *earlier;
  }
  merge_findings(signals, findings);
  // The count covers all merged signals, while `harnessReview.signals` below lists only this act's
  // findings.
  const std::size_t signal_count = signals.size();
  document["qualitySignals"] = std::move(signals);

  Json review_signals = Json::array();
  for (const ProductionQualitySignal& finding : findings) {
    review_signals.push_back(production_harness::serialize_production_quality_signal(finding));
  }
  document["harnessReview"] = Json{{"qualityState", quality_name},
                                   {"signals", std::move(review_signals)},
                                   {"debug", debug},
                                   {"harnessWarningCount", warnings},
                                   {"reviewedAt", core::get_unix_time_ms()}};
  Json& reviewed_act = document["act"];
  reviewed_act["qualityState"] = quality_name;
  // The pending save is tagged only when it is an object.
  if (auto save = reviewed_act.find("pendingChapterProposalSave");
      save != reviewed_act.end() && save->is_object()) {
    (*save)["qualityState"] = quality_name;
    (*save)["harnessBlocked"] = quality == ProductionQualityState::BlockedReviewable;
    // The warning count is written only when nonzero, so a save without warnings keeps no such
    // key.
    if (warnings != 0) (*save)["harnessWarningCount"] = warnings;
  }
  // Two merged signals make the detail "<quality>:verified signals=2"; with none the suffix is
  // left off.
  std::string detail = quality_name + ":verified";
  if (signal_count != 0) detail += " signals=" + std::to_string(signal_count);
  return append_design_goal_node_milestone(std::move(document), kReviewNode, "completed", detail);
}

}  // namespace

core::Result<Json> run_design_goal_compile_design_node(db::AppDb& db, Json document) {
  // The started milestone comes first, so even the small-context skip records both started and
  // completed.
  Json working = append_design_goal_node_milestone(std::move(document), kCompileNode, "started");
  if (takes_small_context_skip(working)) {
    return append_design_goal_node_milestone(std::move(working), kCompileNode, "completed",
                                             "small-context-kernel-skip");
  }
  const std::string project_id = core::string_at(working, "projectId").value_or("");
  // An error here discards the working document, so the started milestone is not kept either.
  if (core::is_blank(project_id)) return core::fail("compile_design missing projectId");
  auto notes = requested_anchor_notes(db, project_id, string_items(working, "/goal/anchorIds"));
  if (!notes) return core::fail(notes.error());

  std::vector<std::string> gold = string_items(working, "/designCompile/goldSampleStrings");
  // Pending gold strings follow the already compiled ones; the pending key is erased below so a
  // later compile does not append them twice.
  for (std::string& pending : string_items(working, "/pendingDesignGoldSampleStrings")) gold.push_back(std::move(pending));

  // Counted before the notes are moved into the snapshot.
  const std::size_t note_count = notes->size();
  Json snapshot{{"sessionId", copy_at(working, "/sessionId")},
                {"checkpointId", copy_at(working, "/activeCheckpointId")},
                {"proposalId", copy_at(working, "/draft/baselineProposalId")},
                {"scope",
                 {{"chapterIds", string_items(working, "/goal/scopeChapterIds")},
                  {"targetLanguage", design_target_language(working)}}},
                {"notes", std::move(*notes)},
                {"goldSampleStrings", std::move(gold)},
                {"gswPickedIds", string_items(working, "/gswPickedIds")},
                {"goalAim", copy_at(working, "/goal/aim")},
                {"harnessFeedback", harness_feedback(working)}};
  production_graph::prune_blank_design_compile_fields(snapshot);
  working["designCompile"] = std::move(snapshot);
  working.erase("pendingDesignGoldSampleStrings");
  return append_design_goal_node_milestone(std::move(working), kCompileNode, "completed",
                                           "anchors=" + std::to_string(note_count));
}

bool chat_act_request_is_revise(const Json& document) {
  const Json* request = chat_request(document);
  if (request == nullptr) return false;
  // A `useChatRevise` of true makes it a revise whatever the task says.
  if (core::bool_at(*request, "useChatRevise") == true) return true;
  const Json* task = core::find_key(*request, "task");
  // A missing task counts as revise, and so does any task other than exactly "translate".
  return task == nullptr || *task != Json("translate");
}

core::Result<Json> run_design_goal_chat_act_provider_compile_node(Json document) {
  if (!chat_act_request_is_revise(document)) return core::fail("Design session is not awaiting chat act compile.");
  Json failed = append_design_goal_node_milestone(
      std::move(document), "act", "failed",
      "chat_revise_chapter compile hop retired; use production_graph compile_production for context revise.");
  // The session status is set to failed as well as the milestone, so the retired hop ends the
  // session.
  failed["status"] = "failed";
  return failed;
}

core::Result<Json> run_design_goal_harness_review_node(Json document) {
  // The design review gets the document untouched, with no started milestone from this node.
  if (const Json* act = core::find_key(document, "act"); act != nullptr && needs_design_review(*act)) {
    return production_harness::review_design_act_output(std::move(document));
  }
  Json working = append_design_goal_node_milestone(std::move(document), kReviewNode, "started");
  const Json* act = core::find_key(working, "act");
  if (act == nullptr) {
    return append_design_goal_node_milestone(std::move(working), kReviewNode, "completed", "skipped-no-act");
  }
  if (!act_is_reviewable(*act)) {
    // A blank translation with `ok` true is marked blocked_invalid; any act whose `ok` is not true
    // is marked failed.
    const bool ok = core::bool_at(*act, "ok") == true;
    return append_design_goal_node_milestone(std::move(working), kReviewNode, "completed",
                                             ok ? "blocked_invalid:verified" : "failed:verified");
  }
  return pass_through_review(std::move(working));
}

}  // namespace talmosk::design_sessions
