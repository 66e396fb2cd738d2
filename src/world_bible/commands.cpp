#include "world_bible/commands.hpp"

#include <utility>

#include "core/clock.hpp"
#include "core/unicode.hpp"
#include "db/world_extraction_proposals.hpp"
#include "telemetry/launch_switches.hpp"
#include "world_bible/world_accept.hpp"
#include "world_bible/world_apply.hpp"
#include "world_bible/world_command_support.hpp"
#include "world_bible/world_extraction_commands.hpp"
#include "world_bible/world_repair_command.hpp"
#include "world_pass/extract_pass.hpp"
#include "world_pass/fill_pass.hpp"
#include "world_pass/proposal_repair.hpp"

namespace talmosk::world_bible {

using core::Json;

core::Result<Json> list_world_extraction_proposals(db::AppDb& db, std::string_view project_id,
                                                   const std::optional<std::string>& status,
                                                   std::optional<bool> detail) {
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
  return Json{{"count", *count < 0 ? 0 : *count}, {"success", true}};
}

core::Result<Json> reject_world_extraction_proposal(db::AppDb& db, std::string_view proposal_id) {
  auto updated = db::update_world_extraction_proposal_status(db, proposal_id, "rejected", core::get_unix_time_ms());
  if (!updated) return core::fail(updated.error());
  return Json{{"proposalId", proposal_id}, {"success", true}};
}

core::Result<Json> extract_world_proposals_for_chapter(db::AppDb& db, std::string_view project_id,
                                                       std::string_view project_path, std::string_view chapter_id,
                                                       std::string_view chapter_title, std::string_view source_text,
                                                       const std::optional<std::string>& translated_text,
                                                       const Json& settings) {
  return extract_world_proposals_for_chapter_with(db, project_id, project_path, chapter_id, chapter_title,
                                                  source_text, translated_text, settings,
                                                  world_pass::run_world_extract_pass);
}

core::Result<Json> extract_world_proposals_for_chapters(db::AppDb& db, std::string_view project_id,
                                                        std::string_view project_path,
                                                        const std::vector<Json>& chapters, const Json& settings) {
  return extract_world_proposals_for_chapters_with(db, project_id, project_path, chapters, settings,
                                                   world_pass::run_world_extract_pass);
}

core::Result<Json> repair_world_extraction_proposals(db::AppDb& db, std::string_view project_id,
                                                     std::string_view project_path,
                                                     const std::vector<std::string>& proposal_ids,
                                                     const Json& settings, const std::optional<std::string>& mode) {
  return repair_world_extraction_proposals_with(
      db, project_id, project_path, proposal_ids, settings, mode,
      WorldRepairPasses{world_pass::run_world_fill_pass, world_pass::apply_world_proposal_repair,
                        world_pass::run_world_extract_pass});
}

core::Result<Json> accept_world_extraction_proposal(db::AppDb& db, std::string_view project_id,
                                                    std::string_view proposal_id, std::string_view project_path,
                                                    const std::optional<std::string>& reason) {
  return accept_world_extraction_proposal_with(db, project_id, proposal_id, project_path, reason,
                                               world_pass::run_world_entry_fill_pass);
}

core::Result<Json> translate_world_entry_from_chapters(db::AppDb& db, std::string_view project_id,
                                                       std::string_view project_path, const Json& entry,
                                                       const std::vector<std::string>& chapter_ids,
                                                       const Json& settings,
                                                       const std::optional<Json>& world_entries,
                                                       std::optional<bool> ignore_existing_target_forms) {
  auto chapters = read_world_chapter_objects(project_path, chapter_ids);
  if (!chapters) return chapters;
  const Json request{{"projectId", project_id},
                     {"projectPath", project_path},
                     {"entry", entry},
                     {"chapters", std::move(*chapters)},
                     {"settings", settings},
                     {"worldEntries", world_entries && !world_entries->is_null() ? *world_entries : Json::array()},
                     {"ignoreExistingTargetForms", ignore_existing_target_forms.value_or(false)}};
  if (!telemetry::is_native_provider_http_enabled(db)) {
    return core::fail(std::string(telemetry::kNativeProviderHttpDisabledText));
  }
  auto result = world_pass::run_world_entry_fill_pass(request);
  if (!result) return result;
  return Json{{"result", std::move(*result)}, {"success", true}};
}

core::Result<Json> apply_world_entry_change(std::string_view project_path, const Json& entry, std::string_view reason) {
  if (core::is_blank(project_path)) return core::fail("projectPath is required.");
  auto written = write_world_entry_change(project_path, entry, reason, core::get_unix_time_ms());
  if (!written) return written;
  const Json* applied = core::find_key(*written, "appliedEntry");
  if (applied == nullptr) return core::fail("Applied entry missing from world entry change.");
  refresh_world_project_caches(project_path);
  const auto persisted = core::bool_at(*written, "persisted");
  return Json{{"success", true},
              {"appliedEntry", *applied},
              {"changeRecordId", core::copy_key(*written, "changeRecordId")},
              {"recalculationReminder", core::copy_key(*written, "recalculationReminder")},
              {"affectedDerivedState", core::copy_key_or(*written, "affectedDerivedState", Json::array())},
              {"persisted", persisted.value_or(true)}};
}

}  // namespace talmosk::world_bible
