/*
 * Rebuilds one extraction proposal's entry from a fill patch and runs the extraction harness over
 * it again. apply_world_proposal_repair checks the request, resolves the locale and confirms that
 * world-bible.json reads. It then loads the proposal's chapter, merges the patch into the
 * normalized entry and builds one check candidate from the merged entry and the first evidence
 * quote. The harness's blocked issues become the result's reasons and its warnings pass through.
 * The request's repairMeta and fillAttempts are copied into the harness block, so attempt counting
 * stays with the caller.
 */
#include "world_pass/proposal_repair.hpp"

#include "core/unicode.hpp"
#include "project_host/chapters/chapter_selection.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "world_bible/world_bible_match.hpp"
#include "world_pass/entry.hpp"
#include "world_pass/fill_apply.hpp"
#include "world_pass/harness.hpp"
#include "world_pass/locale.hpp"
#include "world_pass/request_reading.hpp"

namespace talmosk::world_pass {
namespace {

using core::Json;

// The first evidence object's `quote` when it has one, else its `text`; a
// member that is there but not a string gives the empty text.
std::string evidence_quote(const Json& proposal) {
  // Missing, non-array or empty evidence all yield an empty quote, so the candidate carries an
  // empty sourceQuote instead of the repair failing.
  const Json* evidence = core::find_key(proposal, "evidence");
  if (evidence == nullptr || !evidence->is_array() || evidence->empty()) return {};
  const Json& first = evidence->front();
  const Json* quote = core::find_key(first, "quote");
  // Only an absent `quote` falls back to `text`; a `quote` that is present but not a string gives
  // the empty text, and `text` is then ignored.
  if (quote == nullptr) quote = core::find_key(first, "text");
  return quote != nullptr && quote->is_string() ? quote->get<std::string>() : std::string();
}

// Shapes the merged entry like an extraction proposal so the same harness check can judge it:
// confidence is always "inferred", and missing members take defaults (type "other", empty arrays
// and object, null character and content).
Json repair_check_candidate(const Json& entry, const std::string& quote) {
  return {{"canonicalName", world_bible::read_bible_entry_source_identity(entry)},
          {"type", core::copy_key_or(entry, "type", "other")},
          {"description", read_entry_source_description(entry)},
          {"aliases", core::copy_key_or(entry, "aliases", Json::array())},
          {"constraints", core::copy_key_or(entry, "constraints", Json::array())},
          {"relationship", core::copy_key_or(entry, "relationship", "")},
          {"relationships", core::copy_key_or(entry, "relationships", Json::array())},
          {"sourceQuote", quote},
          {"confidence", "inferred"},
          {"naming", core::copy_key_or(entry, "naming", Json::object())},
          {"character", core::copy_key_or(entry, "character", nullptr)},
          {"content", core::copy_key_or(entry, "content", nullptr)}};
}

}  // namespace

core::Result<Json> apply_world_proposal_repair(const Json& request) {
  const std::string project_path = core::trimmed_string_at(request, "projectPath");
  if (project_path.empty()) return core::fail("Target fill apply missing projectPath.");
  const Json* proposal = core::find_key(request, "proposal");
  if (proposal == nullptr) return core::fail("Target fill apply missing proposal.");
  const Json patch = core::copy_key_or(request, "patch", Json::object());
  const Json settings = core::copy_key_or(request, "settings", Json::object());
  // The locale resolver reads only the project path and settings, so a small object holding just
  // those two is built for it.
  const WorldLocale locale = resolve_world_locale({{"projectPath", project_path}, {"settings", settings}});
  // The World Bible takes no part in the check; an unreadable one still
  // stops the repair before anything is judged against it.
  if (auto bible = project_host::read_project_json_file(project_path, "world-bible.json"); !bible) {
    return core::fail(bible.error());
  }
  // A missing or non-string chapterId becomes the empty id, which then fails through the chapter
  // load's error like any unknown id.
  auto chapters = project_host::require_chapters_by_ids(
      project_path, {core::string_at(*proposal, "chapterId").value_or("")}, Json::array());
  if (!chapters) return core::fail(chapters.error());
  // One id is requested and only the first selected chapter is used.
  const project_host::SelectedChapter& chapter = chapters->front();
  const std::optional<std::string> translated = chapter.translated;
  // Whether the check demands target naming depends on the locale and on whether the chapter has a
  // translation; the third argument is left unset.
  const bool require_target = locale_requires_target_at_pending(locale, translated, std::nullopt);

  // Normalizing before the merge makes the patch land on the normalized entry shape; a proposal
  // without `entry` starts from an empty object.
  const Json entry =
      merge_fill_patch_into_entry(normalize_pass_world_entry(core::copy_key_or(*proposal, "entry", Json::object())), patch);
  // The single candidate is judged against the chapter's original text, with its translation
  // passed alongside.
  const WorldHarnessResult check = check_world_extraction_proposals(
      chapter.original, {repair_check_candidate(entry, evidence_quote(*proposal))}, locale, require_target, translated);
  bool blocked = false;
  std::vector<std::string> reasons;
  // Only issues of blocked severity make the result blocked and supply reasons; other issues
  // appear only in `issues`.
  for (const WorldHarnessIssue& issue : check.issues) {
    if (issue.severity != kSeverityBlocked) continue;
    blocked = true;
    reasons.push_back(issue.message);
  }
  std::vector<std::string> warnings;
  for (const WorldHarnessIssue& warning : check.warnings) warnings.push_back(warning.message);

  // Without a request repairMeta, the default {exhausted false, residualCodes []} is used, and the
  // same value feeds both the harness block and the top-level echo.
  const Json repair_meta =
      core::copy_key_or(request, "repairMeta", {{"exhausted", false}, {"residualCodes", Json::array()}});
  const Json harness = {
      {"ok", !blocked},
      {"blocked", blocked},
      {"reasons", reasons},
      {"warnings", warnings},
      {"issues", core::copy_key_or(world_harness_result_to_json(check), "issues", Json::array())},
      {"repairMeta",
       {{"extractAttempts", 0},
        {"fillAttempts", non_negative_integer_at(request, "fillAttempts").value_or(1)},
        {"exhausted", core::copy_key_or(repair_meta, "exhausted", false)},
        {"residualCodes", core::copy_key_or(repair_meta, "residualCodes", Json::array())}}}};
  // `ok` mirrors the harness verdict, and the patch is returned unchanged so the caller can see
  // what was merged.
  return Json{{"id", core::string_at(*proposal, "id").value_or("")},
              {"ok", !blocked},
              {"entry", entry},
              {"harness", harness},
              {"repairMeta", repair_meta},
              {"patch", patch},
              {"mode", "fill"}};
}

}  // namespace talmosk::world_pass
