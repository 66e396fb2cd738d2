/*
 * Each command calls the store or world_apply and turns the outcome into its reply, passing error
 * text through unchanged. List and count hand their optional status down as a view; the store
 * decides what an absent status means. The entry change writes first, checks that the written
 * result carries the applied entry, and only then refreshes the project's caches.
 */
#include "world_bible/commands.hpp"

#include <utility>

#include "core/clock.hpp"
#include "core/unicode.hpp"
#include "db/world_extraction_proposals.hpp"
#include "world_bible/world_apply.hpp"
#include "world_bible/world_command_support.hpp"

namespace talmosk::world_bible {

using core::Json;

core::Result<Json> list_world_extraction_proposals(db::AppDb& db, std::string_view project_id,
                                                   const std::optional<std::string>& status,
                                                   std::optional<bool> detail) {
  // The view points into `status`, which outlives the call, so the filter stays valid through the
  // query.
  const std::optional<std::string_view> filter = status ? std::optional<std::string_view>(*status) : std::nullopt;
  auto rows = detail.value_or(false) ? db::list_full_world_extraction_proposal_rows(db, project_id, filter)
                                     : db::list_world_extraction_proposal_rows(db, project_id, filter);
  if (!rows) return core::fail(rows.error());
  return Json{{"proposals", std::move(*rows)}, {"success", true}};
}

core::Result<Json> count_world_extraction_proposals(db::AppDb& db, std::string_view project_id,
                                                    const std::optional<std::string>& status) {
  const std::optional<std::string_view> filter = status ? std::optional<std::string_view>(*status) : std::nullopt;
  auto count = db::count_world_extraction_proposal_rows(db, project_id, filter);
  if (!count) return core::fail(count.error());
  // A negative count from the store is reported as 0.
  return Json{{"count", *count < 0 ? 0 : *count}, {"success", true}};
}

core::Result<Json> reject_world_extraction_proposal(db::AppDb& db, std::string_view proposal_id) {
  // The status is stamped with the current millisecond time; the store's error, such as a missing
  // proposal, is returned as it is.
  auto updated = db::update_world_extraction_proposal_status(db, proposal_id, "rejected", core::get_unix_time_ms());
  if (!updated) return core::fail(updated.error());
  return Json{{"proposalId", proposal_id}, {"success", true}};
}

core::Result<Json> apply_world_entry_change(std::string_view project_path, const Json& entry, std::string_view reason) {
  // A blank path is refused before anything is written.
  if (core::is_blank(project_path)) return core::fail("projectPath is required.");
  auto written = write_world_entry_change(project_path, entry, reason, core::get_unix_time_ms());
  if (!written) return written;
  // The write has already happened here; a result without appliedEntry fails without refreshing
  // the caches.
  if (core::find_key(*written, "appliedEntry") == nullptr) {
    return core::fail("Applied entry missing from world entry change.");
  }
  refresh_world_project_caches(project_path);
  // persisted is reported as true when bool_at finds no boolean.
  const auto persisted = core::bool_at(*written, "persisted");
  // Moved, not copied: the entry carries its whole history.
  return Json{{"success", true},
              {"appliedEntry", std::move(written->at("appliedEntry"))},
              {"changeRecordId", core::copy_key(*written, "changeRecordId")},
              {"recalculationReminder", core::copy_key(*written, "recalculationReminder")},
              {"affectedDerivedState", core::copy_key_or(*written, "affectedDerivedState", Json::array())},
              {"persisted", persisted.value_or(true)}};
}

}  // namespace talmosk::world_bible
