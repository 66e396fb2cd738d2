/*
 * Stores a produced chapter as a tier-2 pending proposal. run_persist_proposal_node checks the act
 * and, when it holds neither a save nor a storage path, builds one with
 * derive_pending_chapter_proposal_save. It then builds the row with save_production_proposal and
 * its payload with pending_proposal_payload, and upserts it. Finally it writes the proposal id and
 * storage reference back into the state and replaces the chapter's open harness issues from
 * select_harness_debug. Because the pending save is cleared and the storage path is set after a
 * save, a later run of the node on the same act ends as "f0-noop".
 */
#include "production_graph/nodes/proposal_node.hpp"

#include <algorithm>

#include "core/clock.hpp"
#include "core/hash.hpp"
#include "core/unicode.hpp"
#include "db/pending_proposal_queries.hpp"
#include "db/pending_proposals.hpp"
#include "db/project_manifest.hpp"
#include "db/review_issue_lifecycle.hpp"
#include "production_graph/nodes/paragraphs.hpp"
#include "production_graph/orchestrator/production_nodes.hpp"
#include "production_harness/review.hpp"
#include "production_harness/sync_review.hpp"

namespace talmosk::production_graph {
namespace {

using core::Json;
using Milestone = ProductionTraceMilestoneStatus;

// Default storage reference when the renderer shape gives neither storageRef nor relativePath: an
// id "abc" becomes "sqlite:pending_proposals:abc".
constexpr std::string_view kPendingProposalStorePrefix = "sqlite:pending_proposals:";
// Code-point lengths of the chapter-id and text prefixes in the proposal summary.
constexpr std::size_t kSummaryChapterChars = 8;
constexpr std::size_t kSummaryTextChars = 80;

// The graph's own quality state wins over the act's; there is none when neither is set.
std::optional<ProductionQualityState> effective_quality_state(const ProductionGraphState& state) {
  if (state.quality_state) return state.quality_state;
  if (state.act) return state.act->quality_state;
  return std::nullopt;
}

bool is_usable_harness_record(const Json& debug) {
  // A record counts only if it is non-null, has no segmentMerge, and has outputHarness either at
  // the top level or under revision.
  if (debug.is_null() || core::find_key(debug, "segmentMerge") != nullptr) return false;
  return core::find_key(debug, "outputHarness") != nullptr ||
         core::find_key_path(debug, "/revision/outputHarness") != nullptr;
}

std::optional<std::string> non_blank_trimmed(const Json& object, std::string_view key) {
  const auto text = core::string_at(object, key);
  // Gives nothing for a missing or blank string, else the string with its surrounding white space
  // trimmed.
  if (!text || core::is_blank(*text)) return std::nullopt;
  return std::string(core::trim_white_space(*text));
}

std::optional<std::string> derived_compare_draft(const ProductionGraphState& state, const Json& request,
                                                 bool has_section_scope) {
  // The loop's draft baseline is preferred over the state's. With a section scope that baseline is
  // the compare draft whatever the task. Otherwise only revise tasks get one, from compareDraft
  // and then draftText.
  const std::optional<std::string>& baseline =
      state.production_loop.draft_baseline ? state.production_loop.draft_baseline : state.production_draft_baseline;
  if (has_section_scope && baseline) return baseline;
  // Reads production_act_request without a check; derive_pending_chapter_proposal_save calls this
  // only after confirming the request is present.
  if (state.production_act_request->task != ProductionTask::revise) return std::nullopt;
  if (auto compare = non_blank_trimmed(request, "compareDraft")) return compare;
  return non_blank_trimmed(request, "draftText");
}

Json pending_proposal_payload(const ProductionGraphState& state, const PendingChapterProposalSaveState& save,
                              const std::string& id, const std::string& created_at) {
  Json payload{{"id", id},
               {"kind", "chapter"},
               {"threadId", core::text_or_null(save.thread_id)},
               {"createdAt", created_at},
               {"chapterId", save.chapter_id},
               {"field", "translated"},
               {"suggestedText", save.suggested_text},
               {"rationale", save.rationale},
               {"compareDraft", core::text_or_null(save.compare_draft)},
               {"pipelineSource", core::text_or_null(state.proposal_source)},
               {"sourceHash", core::sha256_hex(save.source_text)},
               {"tier", 2},
               {"status", "pending_human_promote"}};
  if (save.production_task) payload["productionTask"] = production_task_name(*save.production_task);
  if (save.revise_origin) payload["reviseOrigin"] = production_revise_origin_name(*save.revise_origin);
  // Only true is written; false and unset are both omitted.
  if (save.harness_blocked == true) payload["harnessBlocked"] = true;
  if (save.quality_state) payload["qualityState"] = production_quality_state_name(*save.quality_state);
  // A count of zero or an unset count is left out.
  if (save.harness_warning_count.value_or(0) > 0) payload["harnessWarningCount"] = *save.harness_warning_count;
  if (save.section_scope && !save.section_scope->is_null()) payload["sectionScope"] = *save.section_scope;
  if (save.sectional_suggested_text) payload["sectionalSuggestedText"] = *save.sectional_suggested_text;
  if (save.design_session_id) payload["designSessionId"] = *save.design_session_id;
  if (save.design_notes && !save.design_notes->is_null()) payload["designNotes"] = *save.design_notes;
  if (auto harness = select_harness_debug(state)) payload["harnessDebug"] = std::move(*harness);
  // Drops every null member, so threadId, compareDraft and pipelineSource disappear when absent
  // instead of being stored as null. erase answers the next iterator, so the loop only advances
  // when nothing was erased.
  for (auto it = payload.begin(); it != payload.end();) {
    it = it->is_null() ? payload.erase(it) : std::next(it);
  }
  return payload;
}

// Replaces the chapter's open harness review issues with the findings of the
// saved result's output-harness record.
core::Result<void> refresh_chapter_review_issues(db::AppDb& db, const std::string& project_path,
                                                 const std::string& chapter_id, const std::string& proposal_id,
                                                 const Json& harness) {
  auto project_id = db::read_project_id(project_path);
  if (!project_id) return core::fail(project_id.error());
  // Findings are stamped with the current time and the saved proposal's id.
  const std::vector<Json> issues = production_harness::collect_harness_review_findings(
      *project_id, chapter_id, proposal_id, core::get_unix_time_ms(), harness);
  return db::replace_open_harness_review_issues(db, *project_id, chapter_id, issues);
}


}  // namespace

core::Result<std::optional<Json>> run_persist_proposal_node(db::AppDb& db, ProductionGraphState& state) {
  constexpr ProductionNodeId node = ProductionNodeId::persist_proposal;
  // The started milestone is always recorded first, and each exit records a completed or failed
  // one.
  record_production_node_milestone(state, node, Milestone::started);
  // A missing act is not an error: no record is saved and the node completes as skipped.
  if (!state.act) {
    record_production_node_milestone(state, node, Milestone::completed, "gate-skipped");
    return std::optional<Json>();
  }
  // A save is derived only when the act has neither a pending save nor a storage path; a path
  // means an earlier run already saved.
  if (!state.act->pending_chapter_proposal_save && !state.act->proposal_relative_path) {
    state.act->pending_chapter_proposal_save = derive_pending_chapter_proposal_save(state);
  }
  // A blank path does not end the node here. No save was derived for it, so it ends below as
  // gate-skipped.
  if (state.act->proposal_relative_path && !core::is_blank(*state.act->proposal_relative_path)) {
    record_production_node_milestone(state, node, Milestone::completed, "f0-noop");
    return std::optional<Json>();
  }
  if (!state.act->pending_chapter_proposal_save) {
    record_production_node_milestone(state, node, Milestone::completed, "gate-skipped");
    return std::optional<Json>();
  }
  const PendingChapterProposalSaveState save = *state.act->pending_chapter_proposal_save;
  // An invalid save fails the run through state.status but still answers success with no record.
  if (core::is_blank(save.project_path) || core::is_blank(save.chapter_id) || core::is_blank(save.suggested_text)) {
    record_production_node_milestone(state, node, Milestone::failed, "tier2-save-invalid");
    state.status = ProductionStatus::failed;
    return std::optional<Json>();
  }
  // Building the record fails only on a missing id or an unreadable project id, and that error is
  // passed on.
  auto record = save_production_proposal(state, save);
  if (!record) return core::fail(record.error());
  db::PendingProposalSave stored = db::upsert_pending_proposal_with_retry(db, *record);
  if (!stored.record) return core::fail(stored.record.error());
  // A retried upsert is noted in the act's debug, which is created as an empty object first if
  // needed.
  if (stored.retried) {
    if (!state.act->debug) state.act->debug = Json::object();
    state.act->debug = db::mark_proposal_save_retried(std::move(*state.act->debug), true);
  }
  const auto item = db::map_pending_proposal_to_renderer_shape(*stored.record);
  if (!item) return core::fail("Saved production graph proposal could not be mapped to renderer shape.");

  // The id comes from the renderer item's string id, else from the stored record's id, else stays
  // empty.
  std::string id;
  if (const auto found = item->find("id"); found != item->end() && found->is_string()) {
    id = found->get<std::string>();
  } else if (const auto stored_id = core::string_at(*stored.record, "id")) {
    id = *stored_id;
  }
  std::string storage_ref = std::string(kPendingProposalStorePrefix) + id;
  // Only the first of these keys present in the item is looked at. A string there replaces the
  // default; any other value keeps the default and still stops the search.
  for (const char* key : {"storageRef", "relativePath"}) {
    if (const auto found = item->find(key); found != item->end()) {
      if (found->is_string()) storage_ref = found->get<std::string>();
      break;
    }
  }
  // Each non-empty id is added once, so re-saving the same run does not duplicate it.
  if (!id.empty() && std::find(state.proposal_ids.begin(), state.proposal_ids.end(), id) == state.proposal_ids.end()) {
    state.proposal_ids.push_back(id);
  }
  // Setting the path and clearing the pending save make a later run of this node a no-op.
  state.act->proposal_relative_path = storage_ref;
  state.act->target_chapter_id = save.chapter_id;
  state.act->pending_chapter_proposal_save.reset();

  const auto harness = select_harness_debug(state);
  // The issue refresh runs after the upsert. If it fails, the stored proposal stays but the error
  // is returned and no tier2-saved milestone is recorded.
  if (harness) {
    if (auto refreshed = refresh_chapter_review_issues(db, save.project_path, save.chapter_id, id, *harness);
        !refreshed) {
      return core::fail(refreshed.error());
    }
  }
  record_production_node_milestone(state, node, Milestone::completed, "tier2-saved");
  return std::optional<Json>(std::move(*stored.record));
}

std::string build_proposal_rationale(ProductionEntrySurface surface, ProductionTask task) {
  // Any surface other than assistant or batch is labelled "Editor".
  std::string_view label = "Editor";
  if (surface == ProductionEntrySurface::assistant) label = "Assistant";
  if (surface == ProductionEntrySurface::batch) label = "Batch";
  return std::string(label) + " " + std::string(production_task_name(task)) +
         " - review before applying to the chapter.";
}

std::optional<Json> select_harness_debug(const ProductionGraphState& state) {
  // The harness review's debug is preferred; the act's debug is used only when the review's is
  // missing or unusable.
  if (state.harness_review && is_usable_harness_record(state.harness_review->debug)) return state.harness_review->debug;
  if (state.act && state.act->debug && is_usable_harness_record(*state.act->debug)) return state.act->debug;
  return std::nullopt;
}

std::optional<PendingChapterProposalSaveState> derive_pending_chapter_proposal_save(const ProductionGraphState& state) {
  // Only a running, interrupted or completed run can yield a proposal.
  if (state.status != ProductionStatus::running && state.status != ProductionStatus::interrupted &&
      state.status != ProductionStatus::completed) {
    return std::nullopt;
  }
  // The act must have succeeded and produced a non-blank translation.
  if (!state.act || !state.act->ok || !state.act->translation || core::is_blank(*state.act->translation)) {
    return std::nullopt;
  }
  const auto quality = effective_quality_state(state);
  // This relies on the enum's order: a quality state after BlockedReviewable, or none at all,
  // blocks saving.
  if (!quality || *quality > ProductionQualityState::BlockedReviewable) return std::nullopt;
  // A provider round still pending for act or retrieve means the result is not final yet.
  if (state.pending_production_act_provider || state.pending_production_retrieve_provider ||
      state.production_loop.pending_retrieve_continuation == true) {
    return std::nullopt;
  }
  if (!state.production_act_request || !state.production_act_request->request.is_object()) return std::nullopt;
  const Json& request = state.production_act_request->request;
  const auto project_path = non_blank_trimmed(request, "projectPath");
  const auto chapter_id = non_blank_trimmed(request, "chapterId");
  // Both projectPath and chapterId must be non-blank strings in the act request.
  if (!project_path || !chapter_id) return std::nullopt;

  PendingChapterProposalSaveState save;
  save.project_path = *project_path;
  save.chapter_id = *chapter_id;
  save.source_text = core::string_at(request, "sourceText").value_or("");
  // The suggested text is the act's translation, trimmed.
  save.suggested_text = std::string(core::trim_white_space(*state.act->translation));
  save.rationale = build_proposal_rationale(state.entry_surface, state.production_act_request->task);
  // The proposal id is the trace's run id, falling back to the session id.
  save.proposal_id = state.trace.run_id ? *state.trace.run_id : state.session_id;
  // A non-blank chatThreadId in the request overrides the state's thread id.
  save.thread_id = non_blank_trimmed(request, "chatThreadId").value_or(state.thread_id);
  if (state.production_feedback && state.production_feedback->edit_scope) {
    save.section_scope = state.production_feedback->edit_scope;
    // With an edit scope, the scoped part of the suggested text is cut out with the shared
    // paragraph model.
    save.sectional_suggested_text = extract_paragraph_range(save.suggested_text, *save.section_scope);
  }
  // Computed after the scope is set, because a scope switches the compare draft to the draft
  // baseline.
  save.compare_draft = derived_compare_draft(state, request, save.section_scope.has_value());
  save.design_session_id = state.session_id;
  if (state.design_compile) save.design_notes = Json(state.design_compile->notes);
  save.production_task = state.production_act_request->task;
  // True exactly when the quality is BlockedReviewable; GoodEnough-style states below it give
  // false.
  save.harness_blocked = *quality == ProductionQualityState::BlockedReviewable;
  save.quality_state = quality;
  // The harness review's warning count is used when there is a review; otherwise warnings are
  // counted from the act's debug, or from nullptr when it has none.
  const std::uint32_t warnings =
      state.harness_review ? state.harness_review->harness_warning_count
                           : production_harness::collect_optional_harness_warnings(
                                 state.act->debug ? &*state.act->debug : nullptr);
  if (warnings != 0) save.harness_warning_count = warnings;
  // context_consult only when contextConsultRevise is exactly true; any other value or a missing
  // key gives production.
  save.revise_origin = core::bool_at(request, "contextConsultRevise") == true ? ProductionReviseOrigin::context_consult
                                                                               : ProductionReviseOrigin::production;
  return save;
}

core::Result<Json> save_production_proposal(const ProductionGraphState& state,
                                            const PendingChapterProposalSaveState& save) {
  // The save's id is used first, then the run id, then the session id; the chosen id is trimmed
  // and must not be empty.
  const std::string& chosen = save.proposal_id ? *save.proposal_id
                              : state.trace.run_id ? *state.trace.run_id
                                                   : state.session_id;
  const std::string id(core::trim_white_space(chosen));
  if (id.empty()) return core::fail("persist_proposal requires a proposal id or session id.");
  auto project_id = db::read_project_id(save.project_path);
  if (!project_id) return core::fail(project_id.error());
  // One timestamp serves createdAt, updatedAt and the payload's createdAt, so all three match.
  const std::string now = core::get_unix_time_ms();
  // For example, chapter id "chapter-012" gives "Chapter chapter-: " followed by the first 80 code
  // points of the suggested text.
  const std::string summary = "Chapter " + std::string(core::prefix_code_points(save.chapter_id, kSummaryChapterChars)) +
                              ": " + std::string(core::prefix_code_points(save.suggested_text, kSummaryTextChars));
  Json record{{"id", id},
              {"projectId", *project_id},
              {"kind", "chapter"},
              {"tier", 2},
              {"status", "pending_human_promote"},
              {"chapterId", save.chapter_id},
              {"summary", summary},
              {"payload", pending_proposal_payload(state, save, id, now)},
              {"createdAt", now},
              {"updatedAt", now}};
  // threadId and pipelineSource are repeated at the top level of the record when set.
  if (save.thread_id) record["threadId"] = *save.thread_id;
  if (state.proposal_source) record["pipelineSource"] = *state.proposal_source;
  return record;
}

void install_proposal_node_body() {
  set_production_node_body(ProductionNodeId::persist_proposal, [](db::AppDb& db, ProductionGraphState& state,
                                                                  const Json&) -> core::Result<void> {
    // The node body keeps only success or error; the stored record it answers is dropped.
    auto saved = run_persist_proposal_node(db, state);
    if (!saved) return core::fail(saved.error());
    return {};
  });
}

}  // namespace talmosk::production_graph
