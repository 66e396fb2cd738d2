/*
 * Ties the World Bible command logic to this family's passes. Each of the first four functions
 * hands its arguments unchanged to a world_bible `_with` function, together with the pass
 * functions that logic should run, so the World Bible code gets run_world_extract_pass,
 * run_world_fill_pass, apply_world_proposal_repair or run_world_entry_fill_pass as arguments and
 * never names them. translate_world_entry_from_chapters works differently. It reads the chapters,
 * builds the fill pass's request itself, checks the native provider switch and then runs
 * run_world_entry_fill_pass directly.
 */
#include "world_pass/commands.hpp"

#include <utility>

#include "telemetry/launch_switches.hpp"
#include "world_bible/world_accept.hpp"
#include "world_bible/world_command_support.hpp"
#include "world_bible/world_extraction_commands.hpp"
#include "world_bible/world_repair_command.hpp"
#include "world_pass/extract_pass.hpp"
#include "world_pass/fill_pass.hpp"
#include "world_pass/proposal_repair.hpp"

namespace talmosk::world_pass {

using core::Json;

core::Result<Json> extract_world_proposals_for_chapter(db::AppDb& db, std::string_view project_id,
                                                       std::string_view project_path, std::string_view chapter_id,
                                                       std::string_view chapter_title, std::string_view source_text,
                                                       const std::optional<std::string>& translated_text,
                                                       const Json& settings) {
  return world_bible::extract_world_proposals_for_chapter_with(db, project_id, project_path, chapter_id, chapter_title,
                                                               source_text, translated_text, settings,
                                                               run_world_extract_pass);
}

core::Result<Json> extract_world_proposals_for_chapters(db::AppDb& db, std::string_view project_id,
                                                        std::string_view project_path,
                                                        const std::vector<Json>& chapters, const Json& settings) {
  return world_bible::extract_world_proposals_for_chapters_with(db, project_id, project_path, chapters, settings,
                                                                run_world_extract_pass);
}

core::Result<Json> repair_world_extraction_proposals(db::AppDb& db, std::string_view project_id,
                                                     std::string_view project_path,
                                                     const std::vector<std::string>& proposal_ids, const Json& settings,
                                                     const std::optional<std::string>& mode) {
  // WorldRepairPasses is brace-initialised, so the fill, repair and extract passes bind to its
  // members in declaration order; reordering either the list here or those members changes which
  // pass runs in which role.
  return world_bible::repair_world_extraction_proposals_with(
      db, project_id, project_path, proposal_ids, settings, mode,
      world_bible::WorldRepairPasses{run_world_fill_pass, apply_world_proposal_repair, run_world_extract_pass});
}

core::Result<Json> accept_world_extraction_proposal(db::AppDb& db, std::string_view project_id,
                                                    std::string_view proposal_id, std::string_view project_path,
                                                    const std::optional<std::string>& reason) {
  // Accepting runs the single-entry fill pass, not the proposal-level run_world_fill_pass that
  // repair uses.
  return world_bible::accept_world_extraction_proposal_with(db, project_id, proposal_id, project_path, reason,
                                                            run_world_entry_fill_pass);
}

core::Result<Json> translate_world_entry_from_chapters(db::AppDb& db, std::string_view project_id,
                                                       std::string_view project_path, const Json& entry,
                                                       const std::vector<std::string>& chapter_ids,
                                                       const Json& settings, const std::optional<Json>& world_entries,
                                                       std::optional<bool> ignore_existing_target_forms) {
  auto chapters = world_bible::read_world_chapter_objects(project_path, chapter_ids);
  // A chapter that cannot be read ends the command with that read's error before any request is
  // built.
  if (!chapters) return chapters;
  // An absent or JSON-null `world_entries` becomes [], and an absent
  // `ignore_existing_target_forms` becomes false, so the fill pass always sees both members with a
  // fixed type.
  const Json request{{"projectId", project_id},
                     {"projectPath", project_path},
                     {"entry", entry},
                     {"chapters", std::move(*chapters)},
                     {"settings", settings},
                     {"worldEntries", world_entries && !world_entries->is_null() ? *world_entries : Json::array()},
                     {"ignoreExistingTargetForms", ignore_existing_target_forms.value_or(false)}};
  // With native provider HTTP switched off, the command fails with the switch's fixed text and the
  // fill pass, which would reach a provider, never runs.
  if (!telemetry::is_native_provider_http_enabled(db)) {
    return core::fail(std::string(telemetry::kNativeProviderHttpDisabledText));
  }
  auto result = run_world_entry_fill_pass(request);
  if (!result) return result;
  // The pass's result is nested rather than merged, so its own members stay under `result`;
  // `success` is true whenever the pass returned a value, even one that itself reports `ok` false.
  return Json{{"result", std::move(*result)}, {"success", true}};
}

}  // namespace talmosk::world_pass
