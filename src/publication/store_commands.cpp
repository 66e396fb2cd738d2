// The publication store and the chapter alignment as the page asks for them.
#include <utility>

#include "core/clock.hpp"
#include "db/project_manifest.hpp"
#include "db/publication.hpp"
#include "publication/alignment.hpp"
#include "publication/commands.hpp"
#include "publication/run_record.hpp"

namespace talmosk::publication {

// The project id comes from the project folder; a failed read ends the command before the store is
// touched.
core::Result<core::Json> get_publication_handoff_status_command(db::AppDb& db, std::string_view project_path) {
  auto project_id = db::read_project_id(project_path);
  if (!project_id) return core::fail(project_id.error());
  auto record = db::get_publication_handoff_row(db, *project_id);
  if (!record) return core::fail(record.error());
  // When the project has no handoff row, the record is a JSON null rather than a failure.
  return core::Json{{"success", true}, {"record", core::value_or_null(*record)}};
}

core::Result<core::Json> get_publication_target_snapshot_command(db::AppDb& db, std::string_view project_path) {
  auto project_id = db::read_project_id(project_path);
  if (!project_id) return core::fail(project_id.error());
  // The snapshot and the mappings are read in two separate store calls, so a project with no
  // snapshot still lists its mappings, beside a null snapshot.
  auto snapshot = db::get_publication_target_snapshot_row(db, *project_id);
  if (!snapshot) return core::fail(snapshot.error());
  auto mappings = db::list_publication_chapter_mappings(db, *project_id);
  if (!mappings) return core::fail(mappings.error());
  return core::Json{
      {"success", true}, {"snapshot", core::value_or_null(*snapshot)}, {"mappings", std::move(*mappings)}};
}

core::Result<core::Json> save_publication_chapter_mappings_command(db::AppDb& db, std::string_view project_path,
                                                                   std::string_view novel_id,
                                                                   std::string_view snapshot_fetched_at,
                                                                   const std::vector<core::Json>& mappings) {
  auto project_id = db::read_project_id(project_path);
  if (!project_id) return core::fail(project_id.error());
  // The project's whole mapping set is replaced in one store call and stamped with the current
  // time; the answer carries the rows the store gives back.
  auto saved = db::replace_publication_chapter_mappings(db, *project_id, novel_id, snapshot_fetched_at, mappings,
                                                        core::get_unix_time_ms());
  if (!saved) return core::fail(saved.error());
  return core::Json{{"success", true}, {"mappings", std::move(*saved)}};
}

core::Result<core::Json> compute_publication_chapter_alignment_command(
    std::vector<core::Json> studio_chapters, std::vector<core::Json> admin_chapters,
    const std::optional<std::string>& target_novel_id, const std::optional<std::string>& studio_project_id) {
  // The two chapter lists are moved into the aligner's input, and an absent novel or project id
  // becomes null.
  const core::Json input = {{"studioChapters", std::move(studio_chapters)},
                            {"adminChapters", std::move(admin_chapters)},
                            {"targetNovelId", core::text_or_null(target_novel_id)},
                            {"studioProjectId", core::text_or_null(studio_project_id)}};
  // The aligner's answer goes through the common answer shape: a bare object gains success true,
  // and a non-object is rejected.
  return normalize_publication_result(align_studio_admin_chapters(input));
}

}  // namespace talmosk::publication
