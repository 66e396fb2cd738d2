// repair_chapter_variants_from_legacy: fills the bodies of the split store
// that are missing or empty from the legacy chapters.json rows of the same
// chapter id. A body that holds text is never overwritten, no chapter is
// added or dropped and the index is not rewritten, so the repair can be run
// again at any time and only ever restores text. A file that reads empty but
// holds bytes (not UTF-8 text) is backed up before it is replaced.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "chapters/chapter_body_fields.hpp"
#include "chapters/chapter_storage_methods.hpp"
#include "chapters/chapter_storage_params.hpp"
#include "chapters/chapter_storage_state.hpp"
#include "project_host/guard/path_guard.hpp"
#include "project_host/files/project_writes.hpp"

namespace talmosk::chapters {

using backend_worker::MethodCall;
namespace {

namespace ph = project_host;
using core::Json;

// The first legacy row of each text id.
std::map<std::string, const Json*, std::less<>> legacy_rows_by_id(const Json& rows) {
  std::map<std::string, const Json*, std::less<>> by_id;
  for (const Json& row : rows) {
    if (auto id = core::string_at(row, "id")) by_id.emplace(*id, &row);
  }
  return by_id;
}

struct RepairPlan {
  std::vector<ph::ProjectFileWrite> writes;
  Json repaired = Json::array();
  Json skipped = Json::array();
  std::set<std::string, std::less<>> planned;  // one write per body file, even for repeated ids
};

// One body of one index entry: restored when it reads empty and the legacy
// row has text for it. Only files under chapters/content/ are written; an
// entry that places its body elsewhere is reported, not followed.
void plan_body_repair(const std::string& project_path, const std::string& id, const Json* content,
                      const Json& legacy_row, const ChapterBodyFields& fields, RepairPlan& plan) {
  const std::string text = core::string_at(legacy_row, fields.text_key).value_or("");
  if (text.empty()) return;
  if (!ph::read_chapter_body_file(project_path, id, content, fields.body, true).empty()) return;
  const std::string location = ph::chapter_body_relative_path(id, content, fields.body);
  const Json mark = {{"id", id}, {"body", fields.content_key}};
  if (!location.starts_with(ph::kChapterContentFolder) || !ph::resolve_project_path(project_path, location)) {
    plan.skipped.push_back(mark);
    return;
  }
  if (!plan.planned.insert(location).second) return;
  // A body also reads empty when its bytes are not UTF-8 text; such a file is
  // backed up before the legacy text replaces it (a missing one has nothing
  // to back up).
  plan.writes.push_back({location, text, true});
  plan.repaired.push_back(mark);
}

}  // namespace

core::Result<Json> worker::repair_chapter_variants_from_legacy(MethodCall& /*call*/, const Json& payload) {
  auto project_path = fresh_project_path_param(payload);
  if (!project_path) return core::fail(project_path.error());
  const ChapterStorageState state = inspect_chapter_storage(*project_path);
  if (!state.index) return core::fail("The project has no readable split chapter store to repair.");
  auto legacy = legacy_chapter_rows(*project_path);
  if (!legacy) return core::fail(legacy.error());
  const auto legacy_by_id = legacy_rows_by_id(*legacy);
  RepairPlan plan;
  for (const Json& entry : *state.index) {
    auto id = index_entry_id(entry);
    if (!id) continue;
    auto legacy_row = legacy_by_id.find(*id);
    if (legacy_row == legacy_by_id.end()) continue;
    const Json* content = core::find_key(entry, "content");
    if (content != nullptr && !content->is_object()) content = nullptr;
    for (const ChapterBodyFields& fields : kChapterBodyFields) {
      plan_body_repair(*project_path, *id, content, *legacy_row->second, fields, plan);
    }
  }
  auto written = ph::write_project_files_batch(*project_path, plan.writes);
  if (!written) return core::fail(ph::display_project_path_error(written.error()));
  return Json{{"ok", true},
              {"repaired", std::move(plan.repaired)},
              {"skipped", std::move(plan.skipped)},
              {"legacyChapterCount", legacy->size()}};
}

}  // namespace talmosk::chapters
