/*
 * Chat commands over pending proposals: listing, dismissing, saving, confirming, previewing and
 * promoting them, each answering a Json with success true or a failure text. Commands that take a
 * relative path or storage reference turn it into a proposal id with resolve_proposal_locator
 * first, so a bad reference fails before any read or write. Each dismissal that changes something
 * also marks the open review findings recorded under the proposal's id as stale, using one
 * timestamp for both. Previews and promotions share helpers parameterized by the document name,
 * the accepted kinds, the payload check and the kind's own preview or promote function.
 */
#include <string>
#include <utility>

#include "chat/commands.hpp"
#include "core/clock.hpp"
#include "core/unicode.hpp"
#include "db/pending_proposal_queries.hpp"
#include "db/pending_proposals.hpp"
#include "db/project_manifest.hpp"
#include "db/review_issue_lifecycle.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "proposals/chapter_proposal_confirm.hpp"
#include "proposals/chapter_proposal_save.hpp"
#include "proposals/chat_proposal_promotions.hpp"
#include "proposals/proposal_refs.hpp"
#include "runtime/worker_calls.hpp"

namespace talmosk::chat {
namespace {

using core::Json;

// The count is read before refs is moved into the answer; refs {"a", "b"} give dismissed 2 and
// relativePaths ["a", "b"].
Json dismissal_answer(std::vector<std::string> refs) {
  return Json{{"success", true}, {"dismissed", refs.size()}, {"relativePaths", std::move(refs)}};
}

// The answer carrying the item of a stored proposal under the status it is
// reported with.
core::Result<Json> proposal_answer(const Json& stored, std::string_view id, std::string_view status, bool idempotent) {
  // A stored row the mapper cannot shape is reported as not found, with the id as resolved.
  auto item = db::map_pending_proposal_to_renderer_shape(stored);
  if (!item) return core::fail("Proposal not found: " + std::string(id));
  (*item)["status"] = std::string(status);
  // Set only for a proposal that was already resolved; otherwise the key is absent rather than
  // false.
  if (idempotent) (*item)["idempotent"] = true;
  // The item is dumped and parsed back into a core::Json for the answer.
  return Json{{"success", true}, {"proposal", Json::parse(item->dump())}};
}

// Any other status, including the empty text used for a row without one, is treated as still open
// to dismissal.
bool is_resolved_status(std::string_view status) { return status == "promoted" || status == "dismissed"; }

// A dismissed proposal's text is gone, so the checks that judged it go with
// it: its findings (recorded under its id as their run) no longer stand open.
core::Result<void> retire_findings_of(db::AppDb& db, std::string_view project_id, std::string_view proposal_id,
                                      std::string_view now) {
  return db::mark_open_run_review_issues_stale(db, project_id, proposal_id, now);
}

core::Result<Json> dismiss_matching(db::AppDb& db, std::string_view project_path,
                                    const db::PendingProposalDismissFilter& filter) {
  // A project id that cannot be read from project_path fails the command before anything is
  // dismissed.
  auto project_id = db::read_project_id(project_path);
  if (!project_id) return core::fail(project_id.error());
  // The same timestamp stamps the dismissals and the findings they retire.
  const std::string now = core::get_unix_time_ms();
  auto dismissed = db::dismiss_matching_pending_proposals(db, *project_id, filter, now);
  if (!dismissed) return core::fail(dismissed.error());
  // Each returned ref is resolved to an id for retiring; a ref that does not resolve retires
  // nothing but is still counted in the answer.
  for (const std::string& ref : *dismissed) {
    auto id = proposals::resolve_proposal_locator(ref);
    if (!id) continue;
    if (auto retired = retire_findings_of(db, *project_id, *id, now); !retired) return core::fail(retired.error());
  }
  return dismissal_answer(std::move(*dismissed));
}

// A preview: the reference resolved, the document read, the proposal
// loaded with its kind's checks, then the kind's preview.
core::Result<Json> preview_command(db::AppDb& db, std::string_view project_path, std::string_view relative_path,
                                   std::string_view document, std::vector<std::string_view> kinds,
                                   const proposals::ProposalPayloadCheck& check,
                                   core::Result<Json> (*preview)(const proposals::LoadedChatProposal&, const Json&)) {
  // The steps run in order, so a bad reference fails before the document is read, and a failed
  // read fails before the proposal is loaded.
  auto id = proposals::resolve_proposal_locator(relative_path);
  if (!id) return core::fail(id.error());
  auto read = project_host::read_project_json_file(project_path, document);
  if (!read) return core::fail(read.error());
  // Loaded with the kinds and payload check the caller names; any failure is returned with its
  // text unchanged.
  auto loaded = proposals::load_chat_proposal_for_promote(db, *id, kinds, check);
  if (!loaded) return core::fail(loaded.error());
  // The preview gets the loaded proposal and the document's current JSON; its result goes under
  // "preview".
  auto shown = preview(*loaded, *read);
  if (!shown) return core::fail(shown.error());
  return Json{{"success", true}, {"preview", std::move(*shown)}};
}

using PromoteOperation = core::Result<Json> (*)(db::AppDb&, std::string_view, std::string_view,
                                                const std::optional<std::string>&);

// A promotion; `await_caches` waits for the workers to drop the project's
// cached reads after a successful one (the written file already dropped
// them in this process).
core::Result<Json> promote_command(db::AppDb& db, std::string_view project_path, std::string_view relative_path,
                                   const std::optional<std::string>& reason, PromoteOperation promote,
                                   bool await_caches) {
  // Resolving first means a bad reference never reaches the promote function.
  auto id = proposals::resolve_proposal_locator(relative_path);
  if (!id) return core::fail(id.error());
  auto result = promote(db, project_path, *id, reason);
  if (!result) return core::fail(result.error());
  // The invalidation runs only after a successful promotion and only when the caller asks for it;
  // a failed promotion returns before it.
  if (await_caches) runtime::invalidate_project_read_caches(project_path);
  return Json{{"success", true}, {"result", std::move(*result)}};
}

}  // namespace

// An empty list still answers success with an empty "proposals" array.
core::Result<Json> chat_list_chat_proposals_command(db::AppDb& db, std::string_view project_path) {
  auto project_id = db::read_project_id(project_path);
  if (!project_id) return core::fail(project_id.error());
  auto items = db::list_pending_proposal_items(db, *project_id);
  if (!items) return core::fail(items.error());
  Json proposals = Json::array();
  // Each ordered item is dumped and parsed into a plain Json so the answer array holds one type.
  for (const core::OrderedJson& item : *items) proposals.push_back(Json::parse(item.dump()));
  return Json{{"success", true}, {"proposals", std::move(proposals)}};
}

core::Result<Json> chat_dismiss_chat_proposal_command(db::AppDb& db, std::string_view /*project_path*/,
                                                      std::string_view relative_path) {
  auto id = proposals::resolve_proposal_locator(relative_path);
  if (!id) return core::fail(id.error());
  // One timestamp serves both the dismissal and the findings it retires.
  const std::string now = core::get_unix_time_ms();
  auto stored = db::get_pending_proposal(db, *id);
  if (!stored) return core::fail(stored.error());
  const std::string status = core::string_at(*stored, "status").value_or("");
  // Already promoted or dismissed: answered with that status and idempotent true, with no write
  // and no findings touched.
  if (is_resolved_status(status)) return proposal_answer(*stored, *id, status, true);
  // `changed` is false when the update touched nothing; that case is sorted out after the reread
  // below.
  auto changed = db::dismiss_waiting_pending_proposal(db, *id, now);
  if (!changed) return core::fail(changed.error());
  if (*changed) {
    // The project id comes from the stored row, not from project_path; a row without one passes an
    // empty id.
    const std::string project_id = core::string_at(*stored, "projectId").value_or("");
    if (auto retired = retire_findings_of(db, project_id, *id, now); !retired) return core::fail(retired.error());
  }
  // Reread so the answer shows the row as it now stands.
  auto reread = db::get_pending_proposal(db, *id);
  if (!reread) return core::fail(reread.error());
  if (*changed) return proposal_answer(*reread, *id, "dismissed", false);
  // Resolved by another path between the read and the update: it keeps that.
  const std::string resolved = core::string_at(*reread, "status").value_or("");
  if (is_resolved_status(resolved)) return proposal_answer(*reread, *id, resolved, true);
  // Neither changed by this call nor resolved by another path: reported as not found.
  return core::fail("Proposal not found: " + *id);
}

core::Result<Json> chat_dismiss_chapter_proposals_command(
    db::AppDb& db, std::string_view project_path, const std::optional<std::vector<std::string>>& chapter_ids,
    const std::optional<std::string>& source, const std::optional<std::vector<std::string>>& relative_paths,
    const std::optional<std::vector<std::string>>& storage_refs) {
  // Storage refs come first, then relative paths; storage_refs {s1} with relative_paths {p1} give
  // {s1, p1}.
  std::vector<std::string> references = storage_refs.value_or(std::vector<std::string>{});
  for (const std::string& path : relative_paths.value_or(std::vector<std::string>{})) references.push_back(path);
  db::PendingProposalDismissFilter filter;
  // Kinds is fixed to chapter and chapter_only is set, whatever else the caller passes.
  filter.kinds = std::vector<std::string>{"chapter"};
  filter.chapter_ids = chapter_ids;
  filter.source = source;
  // An empty merged list leaves filter.storage_refs unset instead of setting it to an empty list.
  if (!references.empty()) filter.storage_refs = std::move(references);
  filter.chapter_only = true;
  return dismiss_matching(db, project_path, filter);
}

core::Result<Json> chat_dismiss_all_pending_proposals_command(db::AppDb& db, std::string_view project_path,
                                                              const std::optional<std::vector<std::string>>& kinds,
                                                              const std::optional<std::string>& chapter_source) {
  db::PendingProposalDismissFilter filter;
  // Only kinds and source are set; every other filter field keeps its default.
  filter.kinds = kinds;
  filter.source = chapter_source;
  return dismiss_matching(db, project_path, filter);
}

core::Result<Json> chat_confirm_chapter_proposal_applied_command(db::AppDb& db, std::string_view project_path,
                                                                std::string_view relative_path,
                                                                const std::optional<std::string>& reason,
                                                                const std::optional<Json>& accept_edit) {
  auto id = proposals::resolve_proposal_locator(relative_path);
  if (!id) return core::fail(id.error());
  const std::string now = core::get_unix_time_ms();
  // A missing or blank reason becomes the fixed acceptance text; a reason of "   " gives "Accepted
  // chapter candidate in editor".
  const std::string why = reason && !core::is_blank(*reason) ? *reason : "Accepted chapter candidate in editor";
  auto confirmed = proposals::confirm_chapter_proposal_applied(db, project_path, *id, why, now, accept_edit);
  if (!confirmed) return core::fail(confirmed.error());
  return Json{{"success", true}, {"result", std::move(*confirmed)}};
}

core::Result<Json> chat_save_chapter_proposal_command(
    db::AppDb& db, std::string_view project_path, const std::optional<std::string>& proposal_id,
    std::string_view chapter_id, std::string_view source_text, std::string_view suggested_text,
    std::string_view rationale, const std::optional<std::string>& thread_id,
    const std::optional<std::string>& compare_draft, const std::optional<std::string>& production_task,
    std::optional<bool> harness_blocked, const std::optional<std::string>& quality_state,
    std::optional<std::int64_t> harness_warning_count, const std::optional<std::string>& revise_origin,
    const std::optional<Json>& section_scope, const std::optional<std::string>& sectional_suggested_text,
    const std::optional<std::string>& design_session_id, const std::optional<std::vector<Json>>& design_notes) {
  // Fields are given by position, so this order must match the order ChatChapterProposalInput
  // takes them in; swapping two string arguments would still compile.
  proposals::ChatChapterProposalInput input{std::string(chapter_id),
                                            std::string(source_text),
                                            std::string(suggested_text),
                                            std::string(rationale),
                                            proposal_id,
                                            thread_id,
                                            compare_draft,
                                            production_task,
                                            harness_blocked,
                                            quality_state,
                                            harness_warning_count,
                                            revise_origin,
                                            section_scope,
                                            sectional_suggested_text,
                                            design_session_id,
                                            design_notes};
  auto saved = proposals::save_chapter_chat_proposal(db, project_path, input);
  if (!saved) return core::fail(saved.error());
  // The answer carries the saved item together with the save's retried flag.
  return Json{{"success", true}, {"result", std::move(saved->item)}, {"proposalSaveRetried", saved->retried}};
}

core::Result<Json> chat_preview_style_proposal_promote_command(db::AppDb& db, std::string_view project_path,
                                                               std::string_view relative_path) {
  // Style previews read style-bible.json and accept only the style kind.
  return preview_command(db, project_path, relative_path, "style-bible.json", {"style"},
                         proposals::check_style_proposal_payload, proposals::preview_style_proposal_promote);
}

core::Result<Json> chat_preview_world_proposal_promote_command(db::AppDb& db, std::string_view project_path,
                                                               std::string_view relative_path) {
  // World previews accept both world and world_patch proposals against world-bible.json.
  return preview_command(db, project_path, relative_path, "world-bible.json", {"world", "world_patch"},
                         proposals::check_world_proposal_payload, proposals::preview_world_proposal_promote);
}

core::Result<Json> chat_preview_metadata_proposal_promote_command(db::AppDb& db, std::string_view project_path,
                                                                  std::string_view relative_path) {
  // Metadata previews read project.json and accept only the metadata kind.
  return preview_command(db, project_path, relative_path, "project.json", {"metadata"},
                         proposals::check_metadata_proposal_payload, proposals::preview_metadata_proposal_promote);
}

core::Result<Json> chat_promote_style_proposal_command(db::AppDb& db, std::string_view project_path,
                                                       std::string_view relative_path,
                                                       const std::optional<std::string>& reason) {
  // Style promotion does not wait for worker caches; world and metadata promotions do.
  return promote_command(db, project_path, relative_path, reason, proposals::promote_style_chat_proposal, false);
}

core::Result<Json> chat_promote_world_proposal_command(db::AppDb& db, std::string_view project_path,
                                                       std::string_view relative_path,
                                                       const std::optional<std::string>& reason) {
  return promote_command(db, project_path, relative_path, reason, proposals::promote_world_chat_proposal, true);
}

core::Result<Json> chat_promote_metadata_proposal_command(db::AppDb& db, std::string_view project_path,
                                                          std::string_view relative_path,
                                                          const std::optional<std::string>& reason) {
  return promote_command(db, project_path, relative_path, reason, proposals::promote_metadata_chat_proposal, true);
}

}  // namespace talmosk::chat
