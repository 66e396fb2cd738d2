/*
 * Accepts one world extraction proposal from start to finish behind a single process-wide mutex.
 * The row is loaded and checked for its project and status, and its entry is applied to
 * world-bible.json. A target fill is then run from the proposal's chapter with secrets stripped
 * from the settings, and a fill patch that carries target text is merged as a second write. Only
 * then is the row marked accepted, with retries, and the project caches refreshed. An already
 * accepted row is answered again by finding its entry in the current World Bible, with no write.
 * has_target_content and shape_target_fill_result turn the fill pass's raw result into the reply's
 * targetFill summary.
 */
#include "world_bible/world_accept.hpp"

#include <chrono>
#include <mutex>
#include <thread>

#include "core/clock.hpp"
#include "core/unicode.hpp"
#include "db/world_extraction_proposals.hpp"
#include "platform/settings_secrets.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "telemetry/launch_switches.hpp"
#include "world_bible/world_apply.hpp"

namespace talmosk::world_bible {
namespace {

using core::Json;

// Both checks in accept_pending use this text: one after the first apply and one after the
// optional merge. Whichever answer ends up in `last` must carry appliedEntry for the reply to be
// built.
constexpr std::string_view kMissingFromApply = "Accepted entry missing from apply result.";

// A function-local static, so the mutex is built on first use. Every accept locks this one
// instance, so two accepts never overlap, even for different projects.
std::mutex& world_proposal_accept_lock() {
  static std::mutex lock;
  return lock;
}

// Gives true only for an array holding at least one non-blank string. A null pointer, a non-array,
// or an array of only blank strings or non-strings gives false.
bool has_non_blank_string(const Json* list) {
  if (list == nullptr || !list->is_array()) return false;
  for (const Json& element : *list) {
    if (element.is_string() && !core::is_blank(element.get_ref<const std::string&>())) return true;
  }
  return false;
}

// Sets the row "accepted" and reads it again: three attempts, 50 and 100 ms
// apart (plain sleeps: the accept lock is held on purpose).
core::Result<Json> mark_accepted(db::AppDb& db, std::string_view proposal_id, const std::string& changed_at) {
  // There are two pauses for three attempts: a pause is indexed only while attempt is below 2, so
  // no sleep follows the last try.
  constexpr std::chrono::milliseconds kPauses[] = {std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
  std::string last_error;
  // Each attempt repeats both the status update and the reload, so a failed reload after a good
  // update retries the update as well. last_error keeps only the latest attempt's text.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto updated = db::update_world_extraction_proposal_status(db, proposal_id, "accepted", changed_at);
    if (updated) {
      auto row = db::load_world_extraction_proposal_row(db, proposal_id);
      if (row) return row;
      last_error = row.error();
    } else {
      last_error = updated.error();
    }
    if (attempt < 2) std::this_thread::sleep_for(kPauses[attempt]);
  }
  // By this point the World Bible write has already been saved. This error therefore reports a row
  // left out of step with the file, not an accept that wrote nothing.
  return core::fail("World bible was updated on disk but queue status could not be saved: " + last_error +
                    ". Refresh the proposal list.");
}

// Builds the idempotent reply for a row that is already "accepted", and writes nothing.
// changeRecordId and recalculationReminder are null because this call made no change. The caches
// are refreshed before the World Bible is read.
core::Result<Json> answer_already_accepted(const Json& row, const Json& entry, std::string_view project_path) {
  refresh_world_project_caches(project_path);
  auto bible = project_host::read_project_json_file(project_path, "world-bible.json");
  if (!bible) return core::fail(bible.error());
  auto found = find_world_bible_entry(*bible, entry);
  if (!found) return core::fail("Proposal already accepted but entry is missing from world-bible.json.");
  return Json{{"appliedEntry", std::move(*found)}, {"changeRecordId", nullptr}, {"idempotent", true},
              {"persisted", true},                  {"proposal", row},             {"recalculationReminder", nullptr},
              {"success", true}};
}

// What run_target_fill hands back: always a summary, and a patch only when the patch has target
// text worth a second write.
struct FillOutcome {
  Json summary;                  // the reply's targetFill
  std::optional<Json> patch;     // a patch with target content, to merge
};

// The target fill of the written entry from the proposal's chapter, or the
// skip summary that says why it did not run.
core::Result<FillOutcome> run_target_fill(db::AppDb& db, std::string_view project_id, std::string_view project_path,
                                          const std::string& chapter_id, const Json& applied_entry,
                                          const Json& settings, const WorldPass& fill_pass) {
  // A skip is a success carrying a summary, not an error. The accept therefore goes on and marks
  // the row accepted without a fill.
  if (chapter_id.empty()) {
    return FillOutcome{Json{{"error", "No chapter id on proposal."}, {"ok", false}, {"skipped", true}}, std::nullopt};
  }
  if (!telemetry::is_native_provider_http_enabled(db)) {
    return FillOutcome{
        Json{{"error", "Native provider HTTP is disabled — target fill was skipped."}, {"ok", false}, {"skipped", true}},
        std::nullopt};
  }
  // A failed chapter read, World Bible read or fill pass aborts the accept after the first write
  // has already been saved, and the row stays pending.
  auto chapters = read_world_chapter_objects(project_path, {chapter_id});
  if (!chapters) return core::fail(chapters.error());
  // This read comes after the first write, so worldEntries already holds the entry just applied.
  auto bible = project_host::read_project_json_file(project_path, "world-bible.json");
  if (!bible) return core::fail(bible.error());
  const Json request{{"projectId", project_id},
                     {"projectPath", project_path},
                     {"entry", applied_entry},
                     {"chapters", std::move(*chapters)},
                     {"settings", settings},
                     {"worldEntries", core::copy_key_or(*bible, "entries", Json::array())}};
  auto result = fill_pass(request);
  if (!result) return core::fail(result.error());
  // A null fill result gives a null targetFill summary and no patch.
  FillOutcome outcome{result->is_null() ? Json(nullptr) : shape_target_fill_result(*result), std::nullopt};
  Json patch = core::copy_key(*result, "patch");
  // A patch without target text is dropped, so a fill that found nothing makes no second write.
  if (has_target_content(patch)) outcome.patch = std::move(patch);
  return outcome;
}

core::Result<Json> accept_pending(db::AppDb& db, std::string_view project_id, std::string_view proposal_id,
                                  std::string_view project_path, const Json& row, const Json& entry,
                                  const std::optional<std::string>& reason, const std::string& changed_at,
                                  const WorldPass& fill_pass) {
  // A row without chapterId gets the empty string, which run_target_fill turns into a skipped
  // fill.
  const std::string chapter_id = core::string_at(row, "chapterId").value_or("");
  auto settings = project_host::read_project_json_file(project_path, "settings.json");
  if (!settings) return core::fail(settings.error());
  const Json clean_settings = platform::strip_settings_secrets(std::move(*settings));

  // This is the first write: the proposal is resolved against the World Bible read under its
  // document lock and saved with its own change record. The reason defaults when the caller gave
  // none.
  auto first = apply_world_proposal_to_bible(project_path, entry, reason.value_or("Accepted world extraction proposal"),
                                             changed_at);
  if (!first) return first;
  const Json* applied = core::find_key(*first, "appliedEntry");
  if (applied == nullptr) return core::fail(std::string(kMissingFromApply));

  auto fill = run_target_fill(db, project_id, project_path, chapter_id, *applied, clean_settings, fill_pass);
  if (!fill) return core::fail(fill.error());
  // `last` starts as the first write's answer, and a merge replaces it. The reply's appliedEntry,
  // changeRecordId and reminder therefore come from the later write.
  Json last = *first;
  if (fill->patch) {
    auto merged = merge_world_entry_target_fill(project_path, *applied, *fill->patch, std::nullopt, changed_at);
    if (!merged) return merged;
    last = std::move(*merged);
  }
  if (core::find_key(last, "appliedEntry") == nullptr) return core::fail(std::string(kMissingFromApply));

  // The row is marked only after every write has succeeded. A failed apply, fill or merge leaves
  // the row pending, so a later accept starts over.
  auto marked = mark_accepted(db, proposal_id, changed_at);
  if (!marked) return marked;
  refresh_world_project_caches(project_path);
  return Json{{"appliedEntry", last.at("appliedEntry")},
              {"changeRecordId", core::copy_key(last, "changeRecordId")},
              {"persisted", true},
              {"proposal", std::move(*marked)},
              {"recalculationReminder", core::copy_key(last, "recalculationReminder")},
              {"success", true},
              {"targetFill", std::move(fill->summary)}};
}

}  // namespace

// Example: {naming:{targetForms:["", "Aren"]}} gives true through its second element, while
// {content:{target:{description:"  "}}} gives false.
bool has_target_content(const Json& patch) {
  const Json* naming = core::find_key(patch, "naming");
  if (naming != nullptr && has_non_blank_string(core::find_key(*naming, "targetForms"))) return true;
  const Json* description = core::find_key_path(patch, "/content/target/description");
  return description != nullptr && description->is_string() &&
         !core::is_blank(description->get_ref<const std::string&>());
}

Json shape_target_fill_result(const Json& fill_result) {
  const Json patch = core::copy_key(fill_result, "patch");
  // `ok` is true when the result says so or when its patch has target text. For example, ok false
  // with a non-blank targetForms still shapes as ok true.
  const bool ok_true = core::bool_at(fill_result, "ok") == true;
  const std::optional<bool> skipped = core::bool_at(fill_result, "skipped");
  Json shaped{{"ok", ok_true || has_target_content(patch)}, {"skipped", skipped.value_or(false)}};
  for (const char* key : {"provider", "source", "diagnostics", "fillAttempts"}) {
    if (const Json* value = core::find_key(fill_result, key)) shaped[key] = *value;
  }
  // A skip returns before the blocked-issue scan, so its fixed message wins over any error the
  // result carries.
  if (skipped == true) {
    shaped["error"] = "Target fields were already complete.";
    return shaped;
  }
  if (ok_true) return shaped;
  // Only the first issue whose severity is "blocked" and that has a string message is used. The
  // scan runs only when ok was not true.
  if (const Json* issues = core::find_key_path(fill_result, "/fillHarness/issues"); issues != nullptr && issues->is_array()) {
    for (const Json& issue : *issues) {
      const auto severity = core::string_at(issue, "severity");
      const auto message = core::string_at(issue, "message");
      if (severity == "blocked" && message) {
        // The fill names the cause it found (the model's last answer refused
        // as noise, say); the check of what changed only sees its effect.
        const std::string cause = core::trimmed_string_at(fill_result, "error");
        shaped["error"] = cause.empty() ? *message : cause;
        return shaped;
      }
    }
  }
  // With target content present, no error is added, and the shaped summary keeps ok true from the
  // patch check above.
  if (!has_target_content(patch)) {
    // A fill that failed says why (the provider's refusal, say); one that
    // merely found nothing says so.
    const std::string why = core::trimmed_string_at(fill_result, "error");
    shaped["error"] = why.empty() ? std::string("Target fill returned an empty patch.")
                                  : "Target names were not filled: " + why;
  }
  return shaped;
}

core::Result<Json> accept_world_extraction_proposal_with(db::AppDb& db, std::string_view project_id,
                                                         std::string_view proposal_id, std::string_view project_path,
                                                         const std::optional<std::string>& reason,
                                                         const WorldPass& fill_pass) {
  // The lock is taken before even the path check. It is released only when the function returns,
  // including across the fill pass's provider rounds.
  std::lock_guard<std::mutex> hold(world_proposal_accept_lock());
  if (core::is_blank(project_path)) return core::fail("projectPath is required.");
  // One timestamp serves the apply, the merge and the status change.
  const std::string changed_at = core::get_unix_time_ms();
  auto row = db::load_world_extraction_proposal_row(db, proposal_id);
  if (!row) return row;
  // A row with no projectId compares as the empty string and is refused unless the caller's id is
  // empty too.
  if (core::string_at(*row, "projectId").value_or("") != project_id) {
    return core::fail("Proposal does not belong to this project.");
  }
  const std::string status = core::string_at(*row, "status").value_or("");
  if (status == "rejected") return core::fail("Proposal was rejected.");
  const Json* entry = core::find_key(*row, "entry");
  if (entry == nullptr) return core::fail("Proposal entry missing.");
  // The entry check comes first, so an accepted row also needs an entry. A rejected row is refused
  // before that check.
  if (status == "accepted") return answer_already_accepted(*row, *entry, project_path);
  if (status != "pending") return core::fail("Proposal is not pending (status: " + status + ").");
  return accept_pending(db, project_id, proposal_id, project_path, *row, *entry, reason, changed_at, fill_pass);
}

}  // namespace talmosk::world_bible
