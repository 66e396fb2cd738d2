// The design review: re-checks the act text of a design, chat-act or
// production session after the fact and records the verdict in the session's
// JSON state document, plus the pieces it is built from (the milestone
// operation, the review record merge, the act findings as quality signals)
// and the harness review step that runs it on a typed production state.
//
// Every operation takes its document by value and returns a new one or an
// error text, never a half-updated document. Pure apart from reading the
// clock (core::get_unix_time_ms) for the review time; runs on the caller's
// thread.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "production_harness/issues.hpp"

namespace talmosk::production_harness {

// A copy of `document` with {nodeId, status, detail (when given)} appended to
// `trace.nodeMilestones`. A document without `trace` first gets one holding
// an empty `nodeMilestones`; a `trace` that is not an object, or lacks that
// array, gets nothing; a document that is not an object comes back
// unchanged. Cannot fail.
core::Json append_design_goal_node_milestone(core::Json document, std::string_view node_id, std::string_view status,
                                             std::optional<std::string_view> detail = std::nullopt);

// The same with the node id "harness_review".
core::Json append_design_review_node_milestone(core::Json document, std::string_view status,
                                               std::optional<std::string_view> detail = std::nullopt);

// One signal per finding of an act's debug record (or review record): the
// issues first (severity blocked_reviewable), then the warnings (warning),
// all with source "harness"; the code is the finding's trimmed non-blank
// `code`, the message that code or "HARNESS_ISSUE". Lists come from
// `revision` when it is an object, else from `outputHarness` and `harness`.
std::vector<ProductionQualitySignal> collect_act_output_harness_findings(const core::Json& record);

// A copy of `base`, then each element of `extra` whose string `code` is not
// yet in the list (codes compared exactly; elements without one skipped).
std::vector<core::Json> merge_issue_lists_by_code(const std::vector<core::Json>& base,
                                                  const std::vector<core::Json>& extra);

// Merges `source`'s `issues` and `warnings` into `target`'s by code and
// rewrites `target.severity` as the counts of the merged lists.
void merge_review_findings(core::Json& target, const core::Json& source);

// The review record: a copy of `report` carrying over the act debug record's
// `segments` and `segmentMerge`, its output-harness findings (when it has a
// segment merge) and its provider metadata when the report has none.
core::Json build_design_review_record(const core::Json& report, const core::Json* act_debug);

// Writes one signal as JSON; the design review stops with
// "harness_review signal serialize failed: <error>" when it fails.
using QualitySignalWriter = std::function<core::Result<core::Json>(const ProductionQualitySignal&)>;

// Reviews `document`'s `act.translation` with the review harness and records
// the verdict: `qualitySignals`, `harnessReview`, the act's `qualityState`
// and `debug`, its pending chapter proposal's verdict fields, and the
// "started" and "completed" milestones. Errors: "harness_review missing
// act.", "harness_review missing act.translation.", and a signal that cannot
// be written.
core::Result<core::Json> review_design_act_output(core::Json document);
core::Result<core::Json> review_design_act_output(core::Json document, const QualitySignalWriter& write_signal);

// How the harness review step turns a production state into its JSON
// document and back; the production graph passes its state writer and reader.
template <class State>
struct ProductionStateCodec {
  std::function<core::Result<core::Json>(const State&)> serialize;
  std::function<core::Result<State>(const core::Json&)> parse;
};

// Runs the design review on a typed production state: written to JSON,
// reviewed, read back. `state` is never changed. `abort` (may be null) is
// read before and after the review. Errors: "harness cancelled",
// "harness_review state serialize failed: <writer's error>", the review's own
// error, "harness_review returned non-production state".
template <class State>
core::Result<State> run_harness_review_step(const State& state, const std::atomic<bool>* abort,
                                            const ProductionStateCodec<State>& codec) {
  const auto cancelled = [abort] { return abort != nullptr && abort->load(); };
  if (cancelled()) return core::fail("harness cancelled");
  auto document = codec.serialize(state);
  if (!document) return core::fail("harness_review state serialize failed: " + document.error());
  auto reviewed = review_design_act_output(std::move(*document));
  if (!reviewed) return core::fail(reviewed.error());
  if (cancelled()) return core::fail("harness cancelled");
  auto parsed = codec.parse(*reviewed);
  if (!parsed) return core::fail("harness_review returned non-production state");
  return std::move(*parsed);
}

}  // namespace talmosk::production_harness
