#include <string>
#include <utility>

#include "chat/commands.hpp"
#include "chat/proposal_refs.hpp"
#include "core/clock.hpp"
#include "core/not_available.hpp"
#include "db/pending_proposal_queries.hpp"
#include "db/pending_proposals.hpp"
#include "db/project_manifest.hpp"
#include "project_host/files/project_read_cache.hpp"

namespace talmosk::chat {
namespace {

using core::Json;

core::Result<Json> proposal_operation_unavailable(std::string_view command) {
  return core::not_available_yet(command);
}

Json dismissal_answer(std::vector<std::string> refs) {
  return Json{{"success", true}, {"dismissed", refs.size()}, {"relativePaths", std::move(refs)}};
}

// The answer carrying the item of a stored proposal under the status it is
// reported with.
core::Result<Json> proposal_answer(const Json& stored, std::string_view id, std::string_view status, bool idempotent) {
  auto item = db::map_pending_proposal_to_renderer_shape(stored);
  if (!item) return core::fail("Proposal not found: " + std::string(id));
  (*item)["status"] = std::string(status);
  if (idempotent) (*item)["idempotent"] = true;
  return Json{{"success", true}, {"proposal", Json::parse(item->dump())}};
}

bool is_resolved_status(std::string_view status) { return status == "promoted" || status == "dismissed"; }

core::Result<Json> dismiss_matching(db::AppDb& db, std::string_view project_path,
                                    const db::PendingProposalDismissFilter& filter) {
  auto project_id = db::read_project_id(project_path);
  if (!project_id) return core::fail(project_id.error());
  auto dismissed = db::dismiss_matching_pending_proposals(db, *project_id, filter, core::get_unix_time_ms());
  if (!dismissed) return core::fail(dismissed.error());
  return dismissal_answer(std::move(*dismissed));
}

// A preview's checks before the proposal operation: the reference, then the
// document the preview compares against.
core::Result<Json> preview_checks(std::string_view command, std::string_view project_path,
                                  std::string_view relative_path, std::string_view document) {
  if (auto id = resolve_proposal_locator(relative_path); !id) return core::fail(id.error());
  if (auto read = project_host::read_project_json_file(project_path, document); !read) return core::fail(read.error());
  return proposal_operation_unavailable(command);
}

core::Result<Json> promote_checks(std::string_view command, std::string_view relative_path) {
  if (auto id = resolve_proposal_locator(relative_path); !id) return core::fail(id.error());
  return proposal_operation_unavailable(command);
}

}  // namespace

core::Result<Json> chat_list_chat_proposals_command(db::AppDb& db, std::string_view project_path) {
  auto project_id = db::read_project_id(project_path);
  if (!project_id) return core::fail(project_id.error());
  auto items = db::list_pending_proposal_items(db, *project_id);
  if (!items) return core::fail(items.error());
  Json proposals = Json::array();
  for (const core::OrderedJson& item : *items) proposals.push_back(Json::parse(item.dump()));
  return Json{{"success", true}, {"proposals", std::move(proposals)}};
}

core::Result<Json> chat_dismiss_chat_proposal_command(db::AppDb& db, std::string_view /*project_path*/,
                                                      std::string_view relative_path) {
  auto id = resolve_proposal_locator(relative_path);
  if (!id) return core::fail(id.error());
  const std::string now = core::get_unix_time_ms();
  auto stored = db::get_pending_proposal(db, *id);
  if (!stored) return core::fail(stored.error());
  const std::string status = core::string_at(*stored, "status").value_or("");
  if (is_resolved_status(status)) return proposal_answer(*stored, *id, status, true);
  auto changed = db::dismiss_waiting_pending_proposal(db, *id, now);
  if (!changed) return core::fail(changed.error());
  auto reread = db::get_pending_proposal(db, *id);
  if (!reread) return core::fail(reread.error());
  if (*changed) return proposal_answer(*reread, *id, "dismissed", false);
  // Resolved by another path between the read and the update: it keeps that.
  const std::string resolved = core::string_at(*reread, "status").value_or("");
  if (is_resolved_status(resolved)) return proposal_answer(*reread, *id, resolved, true);
  return core::fail("Proposal not found: " + *id);
}

core::Result<Json> chat_dismiss_chapter_proposals_command(
    db::AppDb& db, std::string_view project_path, const std::optional<std::vector<std::string>>& chapter_ids,
    const std::optional<std::string>& source, const std::optional<std::vector<std::string>>& relative_paths,
    const std::optional<std::vector<std::string>>& storage_refs) {
  std::vector<std::string> references = storage_refs.value_or(std::vector<std::string>{});
  for (const std::string& path : relative_paths.value_or(std::vector<std::string>{})) references.push_back(path);
  db::PendingProposalDismissFilter filter;
  filter.kinds = std::vector<std::string>{"chapter"};
  filter.chapter_ids = chapter_ids;
  filter.source = source;
  if (!references.empty()) filter.storage_refs = std::move(references);
  filter.chapter_only = true;
  return dismiss_matching(db, project_path, filter);
}

core::Result<Json> chat_dismiss_all_pending_proposals_command(db::AppDb& db, std::string_view project_path,
                                                              const std::optional<std::vector<std::string>>& kinds,
                                                              const std::optional<std::string>& chapter_source) {
  db::PendingProposalDismissFilter filter;
  filter.kinds = kinds;
  filter.source = chapter_source;
  return dismiss_matching(db, project_path, filter);
}

core::Result<Json> chat_confirm_chapter_proposal_applied_command(db::AppDb& /*db*/, std::string_view /*project_path*/,
                                                                std::string_view relative_path,
                                                                const std::optional<std::string>& /*reason*/,
                                                                const std::optional<Json>& /*accept_edit*/) {
  return promote_checks("chat_confirm_chapter_proposal_applied_command", relative_path);
}

core::Result<Json> chat_save_chapter_proposal_command(
    db::AppDb& /*db*/, std::string_view /*project_path*/, const std::optional<std::string>& /*proposal_id*/,
    std::string_view /*chapter_id*/, std::string_view /*source_text*/, std::string_view /*suggested_text*/,
    std::string_view /*rationale*/, const std::optional<std::string>& /*thread_id*/,
    const std::optional<std::string>& /*compare_draft*/, const std::optional<std::string>& /*production_task*/,
    std::optional<bool> /*harness_blocked*/, const std::optional<std::string>& /*quality_state*/,
    std::optional<std::int64_t> /*harness_warning_count*/, const std::optional<std::string>& /*revise_origin*/,
    const std::optional<Json>& /*section_scope*/, const std::optional<std::string>& /*sectional_suggested_text*/,
    const std::optional<std::string>& /*design_session_id*/, const std::optional<std::vector<Json>>& /*design_notes*/) {
  return proposal_operation_unavailable("chat_save_chapter_proposal_command");
}

core::Result<Json> chat_preview_style_proposal_promote_command(db::AppDb&, std::string_view project_path,
                                                               std::string_view relative_path) {
  return preview_checks("chat_preview_style_proposal_promote_command", project_path, relative_path,
                        "style-bible.json");
}

core::Result<Json> chat_preview_world_proposal_promote_command(db::AppDb&, std::string_view project_path,
                                                               std::string_view relative_path) {
  return preview_checks("chat_preview_world_proposal_promote_command", project_path, relative_path,
                        "world-bible.json");
}

core::Result<Json> chat_preview_metadata_proposal_promote_command(db::AppDb&, std::string_view project_path,
                                                                  std::string_view relative_path) {
  return preview_checks("chat_preview_metadata_proposal_promote_command", project_path, relative_path,
                        "project.json");
}

core::Result<Json> chat_promote_style_proposal_command(db::AppDb&, std::string_view, std::string_view relative_path,
                                                       const std::optional<std::string>&) {
  return promote_checks("chat_promote_style_proposal_command", relative_path);
}

core::Result<Json> chat_promote_world_proposal_command(db::AppDb&, std::string_view, std::string_view relative_path,
                                                       const std::optional<std::string>&) {
  return promote_checks("chat_promote_world_proposal_command", relative_path);
}

core::Result<Json> chat_promote_metadata_proposal_command(db::AppDb&, std::string_view,
                                                          std::string_view relative_path,
                                                          const std::optional<std::string>&) {
  return promote_checks("chat_promote_metadata_proposal_command", relative_path);
}

}  // namespace talmosk::chat
