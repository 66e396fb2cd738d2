/*
 * Re-runs provider passes over stored extraction proposals and writes the outcomes back. The
 * command loads every listed row and checks that it belongs to the project; run_repairs then works
 * through the rows in one mode: "fill" runs the fill pass and then the repair-apply pass, "full"
 * re-extracts the chapter and picks the proposal of the same normalised name, and any other case
 * yields a not-ok result carrying the unchanged entry. Every result is gathered before write_back
 * touches the store, so a failing pass writes nothing; write_back then saves row by row. The
 * passes are injected through WorldRepairPasses.
 */
#include "world_bible/world_repair_command.hpp"

#include <utility>

#include "core/clock.hpp"
#include "core/unicode.hpp"
#include "db/world_extraction_proposals.hpp"
#include "db/world_proposal_names.hpp"
#include "telemetry/launch_switches.hpp"

namespace talmosk::world_bible {
namespace {

using core::Json;

// Missing members read as "", {} and [], so a row lacking `id` or `chapterId` is recognisable by
// an empty string.
struct WorkItem {
  std::string id;
  std::string chapter_id;
  Json entry;
  Json evidence;
};

WorkItem read_work_item(const Json& row) {
  return WorkItem{core::string_at(row, "id").value_or(""), core::string_at(row, "chapterId").value_or(""),
                  core::copy_key_or(row, "entry", Json::object()), core::copy_key_or(row, "evidence", Json::array())};
}

// The name the full run matches by: `canonicalName` when the key is present
// (its text, else ""), else the first of a non-empty `naming.sourceForms`.
std::optional<std::string> repair_name(const Json& entry) {
  // A present `canonicalName` decides even when it is not a string: null gives none and
  // `naming.sourceForms` is never consulted.
  if (const Json* name = core::find_key(entry, "canonicalName")) {
    return name->is_string() ? std::optional<std::string>(name->get<std::string>()) : std::nullopt;
  }
  const Json* forms = core::find_key_path(entry, "/naming/sourceForms");
  if (forms != nullptr && forms->is_array() && !forms->empty() && forms->front().is_string()) {
    return forms->front().get<std::string>();
  }
  return std::nullopt;
}

core::Result<Json> fill_one(std::string_view project_id, std::string_view project_path, const WorkItem& item,
                            const Json& settings, const WorldRepairPasses& passes) {
  // One chapter is read for each row, by the row's chapter id.
  auto chapters = read_world_chapter_objects(project_path, {item.chapter_id});
  if (!chapters) return chapters;
  auto filled = passes.fill(Json{{"projectId", project_id},
                                 {"projectPath", project_path},
                                 {"entry", item.entry},
                                 {"chapters", std::move(*chapters)},
                                 {"settings", settings}});
  if (!filled) return filled;
  const Json* state = core::find_key(*filled, "state");
  if (state == nullptr) return core::fail("Fill repair missing state.");
  // A missing count reads as 0, and a negative one is sent as 0.
  const std::int64_t attempts = core::i64_at(*state, "fillAttempts").value_or(0);
  // The apply pass gets the fill state's `lastPatch` ({} when absent) and its `repairMeta` as is,
  // alongside the row's own id, chapter, entry and evidence.
  return passes.apply_repair(Json{
      {"projectPath", project_path},
      {"proposal", Json{{"id", item.id}, {"chapterId", item.chapter_id}, {"entry", item.entry}, {"evidence", item.evidence}}},
      {"settings", settings},
      {"patch", core::copy_key_or(*state, "lastPatch", Json::object())},
      {"fillAttempts", attempts < 0 ? 0 : attempts},
      {"repairMeta", core::copy_key(*state, "repairMeta")}});
}

core::Result<Json> extract_one(std::string_view project_id, std::string_view project_path, const WorkItem& item,
                               const std::string& name, const Json& settings, const WorldRepairPasses& passes) {
  // The stored name is normalised once and compared with each re-extracted name after the same
  // normalisation.
  const std::string wanted = db::normalize_world_entry_name(name);
  auto chapters = read_world_chapter_objects(project_path, {item.chapter_id});
  if (!chapters) return chapters;
  // Title falls back to the chapter id and source text to "" when the chapter object lacks them.
  const Json& chapter = chapters->front();
  auto extracted = passes.extract(Json{{"projectId", project_id},
                                       {"projectPath", project_path},
                                       {"chapterId", item.chapter_id},
                                       {"chapterTitle", core::copy_key_or(chapter, "title", item.chapter_id)},
                                       {"sourceText", core::copy_key_or(chapter, "original", "")},
                                       {"translatedText", core::copy_key(chapter, "translated")},
                                       {"settings", settings}});
  if (!extracted) return extracted;
  const Json* proposals = core::find_key(*extracted, "proposals");
  if (proposals != nullptr && proposals->is_array()) {
    for (const Json& proposal : *proposals) {
      const auto candidate = repair_name(core::copy_key(proposal, "entry"));
      // Proposals without a name, or of another name, are passed over; the first match is taken.
      if (!candidate || db::normalize_world_entry_name(*candidate) != wanted) continue;
      return Json{{"id", item.id},
                  {"ok", core::string_at(proposal, "status") != "blocked"},
                  {"entry", core::copy_key_or(proposal, "entry", item.entry)},
                  {"harness", core::copy_key(proposal, "harness")}};
    }
  }
  // No match keeps the old entry and sets no `harness`, so write_back keeps the row's harness and
  // marks the row blocked.
  return Json{{"id", item.id}, {"ok", false}, {"entry", item.entry}};
}

// The results of the run the mode and the switch choose, and the run's `ok`.
core::Result<std::pair<std::vector<Json>, bool>> run_repairs(db::AppDb& db, std::string_view project_id,
                                                             std::string_view project_path,
                                                             const std::vector<Json>& rows, const Json& settings,
                                                             const std::string& mode,
                                                             const WorldRepairPasses& passes) {
  std::vector<Json> results;
  // The switch is consulted only for the two repairing modes.
  const bool repairing = (mode == "fill" || mode == "full") && telemetry::is_native_provider_http_enabled(db);
  if (!repairing) {
    for (const Json& row : rows) {
      const Json* entry = core::find_key(row, "entry");
      // Rows lacking `id`, `chapterId` or `entry` give no result, and write_back leaves them
      // untouched.
      if (core::string_at(row, "id") && core::string_at(row, "chapterId") && entry != nullptr) {
        results.push_back(Json{{"id", row.at("id")}, {"ok", false}, {"entry", *entry}});
      }
    }
    // A run that repairs nothing is never ok.
    return std::pair{std::move(results), false};
  }
  for (const Json& row : rows) {
    const WorkItem item = read_work_item(row);
    // Skipped rows give no result and are not rewritten.
    if (item.id.empty() || item.chapter_id.empty()) continue;
    // A placeholder that both branches below overwrite.
    core::Result<Json> result = core::fail("");
    if (mode == "fill") {
      result = fill_one(project_id, project_path, item, settings, passes);
    } else {
      const auto name = repair_name(item.entry);
      // In full mode a row with no name, or an empty one, is skipped.
      if (!name || name->empty()) continue;
      result = extract_one(project_id, project_path, item, *name, settings, passes);
    }
    // The first failing row aborts the run; results of earlier rows are discarded and nothing is
    // written.
    if (!result) return core::fail(result.error());
    results.push_back(std::move(*result));
  }
  bool ok = true;
  // An empty result list leaves ok true; otherwise each result needs an `ok` that is the boolean
  // true.
  for (const Json& result : results) ok = ok && core::bool_at(result, "ok") == true;
  return std::pair{std::move(results), ok};
}

// A boolean `ok` decides when present; only without one does a true `harness.blocked` make the
// result unclean, and a result with neither counts as clean.
bool is_clean(const Json& result) {
  if (const auto ok = core::bool_at(result, "ok")) return *ok;
  const Json* blocked = core::find_key_path(result, "/harness/blocked");
  return !(blocked != nullptr && blocked->is_boolean() && blocked->get<bool>());
}

core::Result<std::uint64_t> write_back(db::AppDb& db, const std::vector<Json>& results) {
  // One timestamp is taken for the whole write-back, so every row rewritten in this call shares
  // it.
  const std::string updated_at = core::get_unix_time_ms();
  std::uint64_t repaired = 0;
  for (const Json& result : results) {
    const auto id = core::string_at(result, "id");
    if (!id || id->empty()) continue;
    // The row is reloaded rather than reusing the copy read at the start, so other members reflect
    // the store at write time.
    auto row = db::load_world_extraction_proposal_row(db, *id);
    if (!row) return core::fail(row.error());
    for (const char* key : {"entry", "harness"}) {
      // Only `entry` and `harness` are replaced, and only when the result carries them.
      if (const Json* value = core::find_key(result, key)) (*row)[key] = *value;
    }
    const bool clean = is_clean(result);
    (*row)["status"] = clean ? "pending" : "blocked";
    (*row)["updatedAt"] = updated_at;
    // Each row is written separately; a failure stops the loop with earlier rows already saved.
    if (auto written = db::write_world_extraction_proposal_rows(db, {*row}); !written) {
      return core::fail(written.error());
    }
    // The repaired count includes only rows set back to "pending".
    if (clean) ++repaired;
  }
  return repaired;
}

}  // namespace

core::Result<Json> repair_world_extraction_proposals_with(db::AppDb& db, std::string_view project_id,
                                                          std::string_view project_path,
                                                          const std::vector<std::string>& proposal_ids,
                                                          const Json& settings, const std::optional<std::string>& mode,
                                                          const WorldRepairPasses& passes) {
  // A blank path is refused before any row is loaded.
  if (core::is_blank(project_path)) return core::fail("projectPath is required.");
  std::vector<Json> rows;
  for (const std::string& id : proposal_ids) {
    auto row = db::load_world_extraction_proposal_row(db, id);
    if (!row) return core::fail(row.error());
    // A row with no `projectId` reads as "" and so belongs only to an empty project id.
    if (core::string_at(*row, "projectId").value_or("") != project_id) {
      return core::fail("Proposal " + id + " does not belong to this project.");
    }
    rows.push_back(std::move(*row));
  }
  // A missing mode means "fill".
  auto run = run_repairs(db, project_id, project_path, rows, settings, mode.value_or("fill"), passes);
  if (!run) return core::fail(run.error());
  auto repaired = write_back(db, run->first);
  if (!repaired) return core::fail(repaired.error());
  // `success` is true even when the run's `ok` is false; `repairedCount` counts the rows written
  // as pending.
  return Json{{"result", Json{{"ok", run->second}, {"repairedCount", *repaired}}}, {"success", true}};
}

}  // namespace talmosk::world_bible
