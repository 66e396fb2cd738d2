/*
 * Runs the review-stage node bodies on a production state. harness_review settles the quality
 * state, route_after_harness records the verdict of route_after_harness_decision, and
 * build_feedback packs the harness signals, an issue retrieval plan and an edit scope into
 * productionFeedback. harness_review verifies the act's recorded output harness findings, or runs
 * the harness review step again on a serialized copy of the state when the act came from a segment
 * merge or has no recorded harness. The retrieval planner sits in a process-wide slot behind a
 * mutex. set_issue_retrieval_planner must fill that slot before build_feedback runs, or the node
 * fails.
 */
#include "production_graph/nodes/review_nodes.hpp"

#include <algorithm>
#include <mutex>

#include "core/clock.hpp"
#include "core/not_available.hpp"
#include "core/unicode.hpp"
#include "production_graph/nodes/compile_nodes.hpp"
#include "production_graph/nodes/paragraphs.hpp"
#include "production_graph/orchestrator/production_nodes.hpp"
#include "production_harness/design_review.hpp"
#include "production_harness/review.hpp"

namespace talmosk::production_graph {
namespace {

using core::Json;
using Milestone = ProductionTraceMilestoneStatus;

// Process-wide home of the planner; the mutex guards both the install in
// set_issue_retrieval_planner and the copy taken in build_feedback.
struct IssueRetrievalPlannerSlot {
  std::mutex mutex;
  IssueRetrievalPlanner planner;
};

// Function-local static, built on first use and shared by every caller in the process.
IssueRetrievalPlannerSlot& issue_retrieval_planner_slot() {
  static IssueRetrievalPlannerSlot slot;
  return slot;
}

// Empty when there are no signals, else a text such as " signals=3" appended to milestone details.
std::string review_signals_suffix(const ProductionGraphState& state) {
  if (state.quality_signals.empty()) return {};
  return " signals=" + std::to_string(state.quality_signals.size());
}

// An absent quality state is labelled as Failed.
std::string quality_label(const std::optional<ProductionQualityState>& quality) {
  return std::string(production_quality_state_name(quality.value_or(ProductionQualityState::Failed)));
}

bool has_recorded_output_harness(const Json& debug) {
  return core::find_key(debug, "outputHarness") != nullptr ||
         core::find_key_path(debug, "/revision/outputHarness") != nullptr;
}

// Reviews through a codec that turns the state into JSON and back; a parse failure becomes the
// error "not a production graph state". On error the state is kept but marked failed, with the
// error text as the milestone detail. On success the reviewed state replaces the whole state, so
// every field the review changed is taken over.
void rerun_harness_review(ProductionGraphState& state) {
  const production_harness::ProductionStateCodec<ProductionGraphState> codec{
      .serialize = [](const ProductionGraphState& value) { return serialize_production_graph_state(value); },
      .parse = [](const Json& document) -> core::Result<ProductionGraphState> {
        auto parsed = parse_production_graph_state(document);
        if (!parsed) return core::fail("not a production graph state");
        return std::move(*parsed);
      }};
  auto reviewed = production_harness::run_harness_review_step<ProductionGraphState>(state, nullptr, codec);
  if (!reviewed) {
    state.status = ProductionStatus::failed;
    record_production_node_milestone(state, ProductionNodeId::harness_review, Milestone::failed, reviewed.error());
    return;
  }
  state = std::move(*reviewed);
  record_production_node_milestone(state, ProductionNodeId::harness_review, Milestone::completed,
                                   quality_label(state.quality_state) + ":revalidated" + review_signals_suffix(state));
}

// Precondition: state.act and its debug are present, as the caller checks. Quality is classified
// from the recorded debug, and the verdict is copied into the state, the act and any pending
// chapter proposal save.
void verify_recorded_harness(ProductionGraphState& state) {
  ProductionActState& act = *state.act;
  const Json& debug = *act.debug;
  const ProductionQualityState quality =
      production_harness::classify_harness_quality(act.ok, act.translation.value_or(""), &debug);
  std::vector<ProductionQualitySignal> signals = production_harness::collect_act_output_harness_findings(debug);
  for (const ProductionQualitySignal& signal : signals) {
    // Only findings not already listed are added, so a second pass over the same debug does not
    // stack duplicates.
    if (!production_harness::harness_issue_list_contains(state.quality_signals, signal)) {
      state.quality_signals.push_back(signal);
    }
  }
  const auto warnings = static_cast<std::uint32_t>(production_harness::collect_harness_warnings(debug).size());
  state.harness_review = ProductionHarnessReviewState{.quality_state = quality,
                                                      .signals = std::move(signals),
                                                      .debug = debug,
                                                      .harness_warning_count = warnings,
                                                      .reviewed_at = core::get_unix_time_ms()};
  state.quality_state = quality;
  act.quality_state = quality;
  if (act.pending_chapter_proposal_save) {
    PendingChapterProposalSaveState& save = *act.pending_chapter_proposal_save;
    save.quality_state = quality;
    // Only BlockedReviewable marks the save harness-blocked; every other quality clears the flag.
    save.harness_blocked = quality == ProductionQualityState::BlockedReviewable;
    // A zero count leaves the save's existing warning count untouched.
    if (warnings != 0) save.harness_warning_count = warnings;
  }
  record_production_node_milestone(state, ProductionNodeId::harness_review, Milestone::completed,
                                   quality_label(quality) + ":verified" + review_signals_suffix(state));
}

core::Result<void> run_harness_review_node(ProductionGraphState& state) {
  constexpr ProductionNodeId node = ProductionNodeId::harness_review;
  record_production_node_milestone(state, node, Milestone::started);
  if (!state.act) {
    record_production_node_milestone(state, node, Milestone::completed, "skipped-no-act");
    return {};
  }
  // Trimmed here but tested only after the ok check, so a failed act is reported as failed even
  // when its text is blank.
  const std::string_view translation = core::trim_white_space(state.act->translation.value_or(""));
  if (!state.act->ok) {
    state.quality_state = ProductionQualityState::Failed;
    record_production_node_milestone(state, node, Milestone::completed, "failed:verified");
    return {};
  }
  if (translation.empty()) {
    state.quality_state = ProductionQualityState::BlockedInvalid;
    record_production_node_milestone(state, node, Milestone::completed, "blocked_invalid:verified");
    return {};
  }
  // A missing debug fails the run through state.status and the milestone, while the returned
  // result still signals success.
  if (!state.act->debug) {
    state.status = ProductionStatus::failed;
    record_production_node_milestone(state, node, Milestone::failed, "missing-act-harness-debug");
    return {};
  }
  const Json& debug = *state.act->debug;
  // An act built by merge_segments (its debug has segmentMerge) or one without recorded
  // outputHarness findings is reviewed again; otherwise the recorded findings are verified.
  if (core::find_key(debug, "segmentMerge") != nullptr || !has_recorded_output_harness(debug)) {
    rerun_harness_review(state);
  } else {
    verify_recorded_harness(state);
  }
  return {};
}

// Only records a milestone; its detail is the quality label, a colon, the verdict and the signal
// suffix, and it is skipped with no act or no quality state.
core::Result<void> run_route_after_harness_node(ProductionGraphState& state) {
  constexpr ProductionNodeId node = ProductionNodeId::route_after_harness;
  record_production_node_milestone(state, node, Milestone::started);
  if (!state.act) {
    record_production_node_milestone(state, node, Milestone::completed, "skipped-no-act");
    return {};
  }
  if (!state.quality_state) {
    record_production_node_milestone(state, node, Milestone::completed, "skipped" + review_signals_suffix(state));
    return {};
  }
  record_production_node_milestone(state, node, Milestone::completed,
                                   quality_label(state.quality_state) + ":" +
                                       std::string(route_after_harness_decision(state)) + review_signals_suffix(state));
  return {};
}

core::Result<void> run_build_feedback_node(ProductionGraphState& state) {
  constexpr ProductionNodeId node = ProductionNodeId::build_feedback;
  record_production_node_milestone(state, node, Milestone::started);
  IssueRetrievalPlanner planner;
  {
    IssueRetrievalPlannerSlot& slot = issue_retrieval_planner_slot();
    const std::lock_guard<std::mutex> lock(slot.mutex);
    planner = slot.planner;
  }
  // Without a planner the node returns an error and leaves productionFeedback as it was.
  if (!planner) return core::not_available_yet("plan_retrieval_from_harness_issues");

  ProductionFeedbackSnapshot feedback;
  feedback.harness_feedback = dedupe_string_pairs(state.quality_signals);
  feedback.issue_retrieval_plan = planner(state);
  // The edit scope fields stay empty when no scope can be derived.
  if (auto scope = derive_production_edit_scope(state)) {
    feedback.edit_scope = std::move(scope->scope);
    feedback.edit_scope_source = std::move(scope->source);
  }
  const std::string detail = "feedback=" + std::to_string(feedback.harness_feedback.size()) +
                             " plan=" + std::to_string(feedback.issue_retrieval_plan.size());
  state.production_feedback = std::move(feedback);
  record_production_node_milestone(state, node, Milestone::completed, detail);
  return {};
}

// Codes that ask for a style recheck: two exact codes and any code beginning with H_OUT_STYLE.
bool is_style_recheck_code(std::string_view code) {
  return code == "STYLE_BIBLE_RECHECK" || code == "H_OUT_ENGLISH_RATIO_HIGH" || code.starts_with("H_OUT_STYLE");
}

}  // namespace

void set_issue_retrieval_planner(IssueRetrievalPlanner planner) {
  IssueRetrievalPlannerSlot& slot = issue_retrieval_planner_slot();
  const std::lock_guard<std::mutex> lock(slot.mutex);
  slot.planner = std::move(planner);
}

std::string_view route_after_harness_decision(const ProductionGraphState& state) {
  // A max_auto_repropose of 0 turns rerouting off entirely. Warning and BlockedReviewable
  // repropose only while auto_repropose_pass_allowed agrees; BlockedInvalid and Failed always
  // fail; Clean continues.
  if (state.max_auto_repropose == 0 || !state.quality_state) return "continue";
  switch (*state.quality_state) {
    case ProductionQualityState::Warning:
    case ProductionQualityState::BlockedReviewable:
      return auto_repropose_pass_allowed(state) ? "repropose" : "continue";
    case ProductionQualityState::BlockedInvalid:
    case ProductionQualityState::Failed:
      return "fail";
    case ProductionQualityState::Clean:
      break;
  }
  return "continue";
}

std::optional<ProductionEditScope> derive_production_edit_scope(const ProductionGraphState& state) {
  // The loop's draft baseline is preferred over the state-level one; no scope without a non-blank
  // baseline that has paragraphs.
  const std::optional<std::string>& baseline =
      state.production_loop.draft_baseline ? state.production_loop.draft_baseline : state.production_draft_baseline;
  if (!baseline || core::is_blank(*baseline)) return std::nullopt;
  const std::size_t paragraphs = split_paragraphs(*baseline).size();
  if (paragraphs == 0) return std::nullopt;
  if (state.design_compile) {
    std::vector<std::uint64_t> indexes;
    for (const Json& note : state.design_compile->notes) {
      if (const auto index = json_as_u64(note, "paragraphIndex")) indexes.push_back(*index);
    }
    // Widens the span of anchored note paragraphs by one on each side, clamped at 0 and at the
    // last paragraph. Notes at 3 and 5 in a 6-paragraph draft give 2..5; a note at 0 in a
    // 1-paragraph draft gives 0..0.
    if (!indexes.empty()) {
      const auto [smallest, largest] = std::minmax_element(indexes.begin(), indexes.end());
      const std::uint64_t start = *smallest == 0 ? 0 : *smallest - 1;
      const std::uint64_t end = std::min<std::uint64_t>(*largest + 1, paragraphs - 1);
      return ProductionEditScope{.scope = Json{{"startParagraphIndex", start}, {"endParagraphIndex", end}},
                                 .source = "anchor"};
    }
  }
  // Without anchored notes, the first harness signal whose trimmed code asks for a style recheck
  // gives the fixed scope 0..0 with source "harness".
  for (const ProductionQualitySignal& signal : state.quality_signals) {
    if (signal.source != "harness" || !signal.code) continue;
    if (is_style_recheck_code(core::trim_white_space(*signal.code))) {
      return ProductionEditScope{.scope = Json{{"startParagraphIndex", 0}, {"endParagraphIndex", 0}},
                                 .source = "harness"};
    }
  }
  return std::nullopt;
}

// Each body ignores the database handle and the JSON argument.
void install_review_node_bodies() {
  set_production_node_body(ProductionNodeId::harness_review, [](db::AppDb&, ProductionGraphState& state,
                                                                const Json&) { return run_harness_review_node(state); });
  set_production_node_body(ProductionNodeId::route_after_harness,
                           [](db::AppDb&, ProductionGraphState& state, const Json&) {
                             return run_route_after_harness_node(state);
                           });
  set_production_node_body(ProductionNodeId::build_feedback, [](db::AppDb&, ProductionGraphState& state,
                                                                const Json&) { return run_build_feedback_node(state); });
}

}  // namespace talmosk::production_graph
