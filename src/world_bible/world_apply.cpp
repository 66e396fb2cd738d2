/*
 * Writes one World Bible entry change through a single read-merge-save. write_entry_locked runs
 * inside update_project_json_file: a caller-given function builds the entry from the document as
 * read, the entry is merged with a change record and saved with a forced backup. The saved entry
 * is then found again by id or canonical name and returned. The three public writers differ only
 * in how they build the entry: as given, resolved from a new proposal, or resolved as a patch to
 * an existing entry's id. Every answer lists the derived state names and a reminder sentence built
 * from them.
 */
#include "world_bible/world_apply.hpp"

#include <functional>
#include <string>
#include <utility>

#include "core/unicode.hpp"
#include "db/project_manifest.hpp"
#include "project_host/files/project_json_files.hpp"
#include "world_bible/world_entry_merge.hpp"
#include "world_bible/world_entry_rules.hpp"
#include "world_bible/world_proposal_entry.hpp"

namespace talmosk::world_bible {
namespace {

using core::Json;

constexpr std::string_view kWorldBibleFile = "world-bible.json";

// Trims, then fully lower-cases, so " Aren " and "aren" match. A name of only white space becomes
// empty, which find_world_bible_entry treats as no name.
std::string normalized(std::string_view name) { return core::to_lower_full(core::trim_white_space(name)); }

Json change_result(Json applied_entry, const std::string& change_record_id) {
  std::string reminder = "After confirmation, ";
  const auto& names = world_derived_state_names();
  // Example: with names X and Y the reminder reads "After confirmation, X, Y will be
  // recalculated."; with no names it reads "After confirmation,  will be recalculated.".
  for (std::size_t i = 0; i < names.size(); ++i) reminder += (i == 0 ? "" : ", ") + names[i];
  reminder += " will be recalculated.";
  return Json{{"affectedDerivedState", names},
              {"appliedEntry", std::move(applied_entry)},
              {"changeRecordId", change_record_id},
              {"persisted", true},
              {"recalculationReminder", std::move(reminder)}};
}

// What find_world_bible_entry reads of an entry: its id and canonical name.
// Kept instead of the entry, whose history can hold thousands of records.
Json lookup_keys(const Json& entry) {
  Json keys = Json::object();
  for (const char* key : {"id", "canonicalName"}) {
    if (const Json* value = core::find_key(entry, key)) keys[key] = *value;
  }
  return keys;
}

// Turns the document read under the lock into the entry to write.
using EntryFromBible = std::function<core::Result<Json>(const Json& bible)>;

// The one read-merge-save: under the document lock, `make_entry` sees the
// document as read, the entry it answers is merged and saved; then the entry
// `lookup` stands for is found in what was saved. `lookup` null: the entry
// that `make_entry` answered.
core::Result<Json> write_entry_locked(std::string_view project_path, const EntryFromBible& make_entry,
                                      const Json* lookup, std::string_view reason, std::string_view changed_at) {
  if (auto project = require_world_bible_project(project_path); !project) return core::fail(project.error());
  std::string record_id;
  // With a lookup, the keys come from the caller's entry before the write. Without one, the
  // callback fills them from the entry it built.
  Json wanted = lookup != nullptr ? lookup_keys(*lookup) : Json();
  auto saved = project_host::update_project_json_file(
      project_path, kWorldBibleFile,
      [&](Json bible) -> core::Result<std::optional<Json>> {
        auto entry = make_entry(bible);
        if (!entry) return core::fail(entry.error());
        // The keys are taken before the merge moves the entry away.
        if (lookup == nullptr) wanted = lookup_keys(*entry);
        auto merged = merge_world_entry_into_bible(std::move(bible), std::move(*entry), reason, changed_at);
        if (!merged) return core::fail(merged.error());
        // record_id and wanted are set by reference inside the callback, so they hold the values
        // found under the lock once the save returns.
        record_id = std::move(merged->change_record_id);
        return std::optional<Json>(std::move(merged->bible));
      },
      /*force_backup=*/true);
  if (!saved) return core::fail(saved.error());
  // The search reads only the id and canonicalName kept in `wanted`, never the full entry.
  auto applied = find_world_bible_entry(*saved, wanted);
  // The entry is copied out; the World Bible as saved is freed off this thread.
  project_host::release_project_document(std::move(*saved));
  // The save has already happened; this error only says the entry could not be found in what was
  // saved.
  if (!applied) return core::fail("Applied entry missing from updated world bible.");
  return change_result(std::move(*applied), record_id);
}

}  // namespace

core::Result<void> require_world_bible_project(std::string_view project_path) {
  return db::require_project_manifest(project_path);
}

// Every entry is tried by id first, and the name pass runs only when none matches. Example:
// looking for {id:"e2", canonicalName:"Aren"} among [{id:"e1", canonicalName:"aren"}] finds no id
// and then matches e1 by name.
std::optional<Json> find_world_bible_entry(const Json& bible, const Json& entry) {
  const Json* entries = core::find_key(bible, "entries");
  if (entries == nullptr || !entries->is_array()) return std::nullopt;
  if (const auto id = core::string_at(entry, "id")) {
    for (const Json& element : *entries) {
      if (core::string_at(element, "id") == id) return element;
    }
  }
  const auto name = core::string_at(entry, "canonicalName");
  if (!name) return std::nullopt;
  const std::string wanted = normalized(*name);
  if (wanted.empty()) return std::nullopt;
  for (const Json& element : *entries) {
    const auto stored = core::string_at(element, "canonicalName");
    if (stored && normalized(*stored) == wanted) return element;
  }
  return std::nullopt;
}

core::Result<Json> write_world_entry_change(std::string_view project_path, const Json& entry, std::string_view reason,
                                            std::string_view changed_at) {
  if (core::is_blank(project_path)) return core::fail("projectPath is required.");
  return write_entry_locked(
      project_path, [&](const Json&) -> core::Result<Json> { return entry; }, &entry, reason, changed_at);
}

core::Result<Json> apply_world_proposal_to_bible(std::string_view project_path, const Json& proposal_entry,
                                                 std::string_view reason, std::string_view changed_at) {
  // Wrapped as a proposal of kind "world", so resolve_world_proposal_entry builds the full entry
  // against the document read under the lock.
  const Json proposal{{"kind", "world"}, {"entry", proposal_entry}};
  return write_entry_locked(
      project_path, [&](const Json& bible) { return resolve_world_proposal_entry(bible, proposal); }, nullptr, reason,
      changed_at);
}

core::Result<Json> merge_world_entry_target_fill(std::string_view project_path, const Json& stored_entry,
                                                 const Json& fill_entry, std::optional<std::string_view> reason,
                                                 std::string_view changed_at) {
  const auto make_entry = [&](const Json& bible) -> core::Result<Json> {
    const auto id = core::string_at(stored_entry, "id");
    // This check runs inside the callback, so the refusal comes after the read, under the lock,
    // and nothing is saved.
    if (!id) return core::fail("World entry id is required for target fill merge.");
    const Json proposal{{"kind", "world_patch"}, {"targetEntryId", *id}, {"entry", fill_entry}};
    return resolve_world_proposal_entry(bible, proposal);
  };
  return write_entry_locked(project_path, make_entry, nullptr,
                            reason.value_or("Merged world entry target fill"), changed_at);
}

}  // namespace talmosk::world_bible
