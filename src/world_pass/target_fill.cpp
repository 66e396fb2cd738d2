/*
 * Runs target-naming fill over a chapter's extraction proposals and folds each result back into
 * its row. run_world_target_fill loads the chapter rows once. For each row lacking target forms it
 * calls the fill pass, reads the outcome and hands the pre-fill entry plus the fill's last patch
 * to apply_world_proposal_repair. The repaired entry and harness replace the row's, and the row's
 * status follows the repair verdict but is forced to blocked when the fill's last round had
 * blocked findings. The proposals, the largest fill attempt count and an overall ok are then
 * written back.
 */
#include "world_pass/target_fill.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/unicode.hpp"
#include "project_host/chapters/chapter_selection.hpp"
#include "runtime/blocking_tasks.hpp"
#include "world_pass/fill_pass.hpp"
#include "world_pass/harness.hpp"
#include "world_pass/proposal_repair.hpp"
#include "world_pass/request_reading.hpp"
#include "world_pass/texts.hpp"

namespace talmosk::world_pass {
namespace {

using core::Json;

constexpr std::string_view kSkippedCode = "world.fill.skipped";

// Used when the fill gives no state or no repairMeta: the repair is marked exhausted with no
// residual codes.
Json unfinished_repair_meta() { return {{"exhausted", true}, {"residualCodes", Json::array()}}; }

// A missing or non-string `error` falls back to the given message.
std::string failure_text(const Json& fill_result, std::string_view default_message) {
  return core::string_at(fill_result, "error").value_or(std::string(default_message));
}

// The chapter's rows as the fill prompt reads them, loaded once per run.
core::Result<Json> load_chapter_rows(const std::string& project_path, const std::string& chapter_id) {
  // The chapter read runs through the blocking task runner; the lambda captures its own copies of
  // the path and id.
  return runtime::run_blocking_command_task([project_path, chapter_id]() -> core::Result<Json> {
    auto chapters = project_host::require_chapters_by_ids(project_path, {chapter_id}, Json::array());
    if (!chapters) return core::fail(chapters.error());
    Json rows = Json::array();
    for (const project_host::SelectedChapter& chapter : *chapters) {
      rows.push_back({{"id", chapter.id},
                      {"title", chapter.title},
                      {"original", chapter.original},
                      {"translated", chapter.translated}});
    }
    return rows;
  });
}

// An explicit boolean `ok` wins; otherwise the row counts as clean unless harness.blocked is
// exactly true.
bool status_from_repair(const Json& repaired) {
  if (const auto ok = core::bool_at(repaired, "ok")) return *ok;
  const Json* blocked = core::find_key_path(repaired, "/harness/blocked");
  return !(blocked != nullptr && blocked->is_boolean() && blocked->get<bool>());
}

std::vector<std::string> last_round_blocked_reasons(const Json& state) {
  std::vector<std::string> reasons;
  // Only the fill's last harness round counts; blocked issues without a string message add no
  // reason.
  for (const Json* issue : select_blocked_harness_issues(core::find_key_path(state, "/lastHarness/issues"))) {
    if (auto message = core::string_at(*issue, "message")) reasons.push_back(std::move(*message));
  }
  return reasons;
}

// The row's harness blocked by the fill's own findings, added after the
// repair's reasons (each once).
void block_with_fill_reasons(Json& harness, const std::vector<std::string>& fill_reasons) {
  // A non-object harness becomes an empty object and a non-array `reasons` an empty array, so the
  // blocked verdict can always be written.
  if (!harness.is_object()) harness = Json::object();
  Json& reasons = harness["reasons"];
  if (!reasons.is_array()) reasons = Json::array();
  for (const std::string& reason : fill_reasons) {
    // Deduplication is by exact string against the reasons already present, so a reason the repair
    // also reported appears once.
    if (std::find(reasons.begin(), reasons.end(), Json(reason)) == reasons.end()) reasons.push_back(reason);
  }
  harness["ok"] = false;
  harness["blocked"] = true;
}

}  // namespace

bool needs_target_fill(const Json& proposal, bool enabled) {
  if (!enabled) return false;
  const Json* forms = core::find_key_path(proposal, "/entry/naming/targetForms");
  // No targetForms array means the entry has no target forms, so fill is needed.
  if (forms == nullptr || !forms->is_array()) return true;
  for (const Json& form : *forms) {
    // One non-blank string is enough to skip the fill; blank strings and non-strings are ignored.
    if (form.is_string() && !core::is_blank(form.get_ref<const std::string&>())) return false;
  }
  return true;
}

void add_fill_skipped_warning(Json& proposal, std::string_view message) {
  if (!proposal.is_object()) return;
  // The default harness is used only when the key is absent; a present non-object harness is
  // written back unchanged with no warning.
  Json harness = core::copy_key_or(proposal, "harness",
                                   {{"ok", true}, {"issues", Json::array()}, {"warnings", Json::array()}});
  if (harness.is_object()) {
    if (!harness.contains("warnings")) harness["warnings"] = Json::array();
    if (harness["warnings"].is_array()) {
      harness["warnings"].push_back({{"code", kSkippedCode}, {"severity", "warning"}, {"message", message}});
    }
  }
  proposal["harness"] = std::move(harness);
}

TargetFillOutcome read_target_fill_outcome(const Json& fill_result, std::string_view default_message, Json& proposal) {
  TargetFillOutcome outcome;
  const Json* state = core::find_key(fill_result, "state");
  // Without state there is nothing to merge: the outcome keeps the empty patch, zero attempts and
  // no blocked reasons.
  if (state == nullptr) {
    add_fill_skipped_warning(proposal, failure_text(fill_result, default_message));
    outcome.repair_meta = unfinished_repair_meta();
    return outcome;
  }
  outcome.patch = member_or_empty_object(*state, "lastPatch");
  // A missing or negative fillAttempts counts as 0.
  outcome.fill_attempts = static_cast<std::uint32_t>(non_negative_integer_at(*state, "fillAttempts").value_or(0));
  outcome.repair_meta = core::copy_key_or(*state, "repairMeta", unfinished_repair_meta());
  outcome.blocked_reasons = last_round_blocked_reasons(*state);
  // A result with state but `ok` false still hands its patch to the repair and also warns; an `ok`
  // that is missing or not boolean adds no warning.
  if (core::bool_at(fill_result, "ok") == false) add_fill_skipped_warning(proposal, failure_text(fill_result, default_message));
  return outcome;
}

void run_world_target_fill(const Json& pass_input, Json& chapter_result) {
  const auto translated = core::string_at(pass_input, "translatedText");
  // Without a non-blank draft there is nothing to fill toward, so the chapter result is left
  // untouched.
  if (!translated || core::is_blank(*translated)) return;
  const std::string project_id = core::string_at(pass_input, "projectId").value_or("");
  const std::string project_path = core::string_at(pass_input, "projectPath").value_or("");
  const std::string chapter_id = core::string_at(pass_input, "chapterId").value_or("");
  const Json settings = core::copy_key_or(pass_input, "settings", Json::object());

  // Loaded once and shared by every row's fill input.
  auto chapters = load_chapter_rows(project_path, chapter_id);
  if (!chapters) {
    if (chapter_result.is_object()) chapter_result["fillWarning"] = chapters.error();
    return;
  }
  // Starts from the value already in the result, so the written maximum never falls below it.
  auto fill_attempts_max = static_cast<std::uint32_t>(non_negative_integer_at(chapter_result, "fillAttemptsMax").value_or(0));
  // The rows are edited in a copy that replaces `proposals` at the end; a non-array member gives
  // an empty list.
  Json proposals = array_or_empty(chapter_result, "proposals");
  const std::string_view incomplete = world_pass_text("/passDefaults/fillIncomplete");
  for (Json& proposal : proposals) {
    // `enabled` is true here, so only the row's target forms decide.
    if (!needs_target_fill(proposal, true)) continue;
    // This pre-fill entry goes both to the fill pass and, unchanged, to the repair, which merges
    // the patch into it.
    const Json entry = member_or_empty_object(proposal, "entry");
    const Json evidence = core::copy_key_or(proposal, "evidence", Json::array());
    const Json fill_input = {{"projectId", project_id},
                             {"projectPath", project_path},
                             {"entry", entry},
                             {"chapters", *chapters},
                             {"settings", settings}};
    auto fill = run_world_fill_pass(fill_input);
    // A failed fill call becomes {ok false, error}, which read_target_fill_outcome turns into a
    // skipped warning with an empty patch and 0 attempts.
    const Json fill_result = fill ? std::move(*fill) : Json{{"ok", false}, {"error", fill.error()}};
    const TargetFillOutcome outcome = read_target_fill_outcome(fill_result, incomplete, proposal);
    fill_attempts_max = std::max(fill_attempts_max, outcome.fill_attempts);
    const Json repair_input = {
        {"projectPath", project_path},
        {"proposal",
         {{"id", core::string_at(proposal, "id").value_or("")}, {"chapterId", chapter_id}, {"entry", entry}, {"evidence", evidence}}},
        {"settings", settings},
        {"patch", outcome.patch},
        {"fillAttempts", outcome.fill_attempts},
        {"repairMeta", outcome.repair_meta}};
    auto repaired = apply_world_proposal_repair(repair_input);
    // A repair error leaves the row's entry and status as they were, with only the warning added.
    if (!repaired) {
      add_fill_skipped_warning(proposal, repaired.error());
      continue;
    }
    // Members cannot be set on a non-object row, so it is left as it is.
    if (!proposal.is_object()) continue;
    if (const Json* repaired_entry = core::find_key(*repaired, "entry")) proposal["entry"] = *repaired_entry;
    if (const Json* harness = core::find_key(*repaired, "harness")) proposal["harness"] = *harness;
    bool clean = status_from_repair(*repaired);
    // Blocked findings of the fill's last round override a clean repair: a repair with ok true
    // plus one fill reason gives harness ok false, blocked true and status "blocked".
    if (!outcome.blocked_reasons.empty()) {
      block_with_fill_reasons(proposal["harness"], outcome.blocked_reasons);
      clean = false;
    }
    // Only rows that went through the fill get a status here; the others keep theirs.
    proposal["status"] = clean ? "pending" : "blocked";
  }
  if (!chapter_result.is_object()) return;
  bool ok = true;
  // `ok` turns false when any row, filled or not, has status "blocked".
  for (const Json& proposal : proposals) ok = ok && core::string_at(proposal, "status") != "blocked";
  chapter_result["proposals"] = std::move(proposals);
  chapter_result["fillAttemptsMax"] = fill_attempts_max;
  chapter_result["ok"] = ok;
}

}  // namespace talmosk::world_pass
