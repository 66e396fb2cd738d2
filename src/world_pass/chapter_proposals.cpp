/*
 * Turns one chapter's extraction loop state into proposal rows ready for the store.
 * step_chapter_world_extraction requires `extractLoopState`, loads the world bible (the project's
 * file, else the request's `worldBible`, else an empty bible) and fills one ChapterContext that
 * every row shares. build_row makes each proposal's entry with a slug id unique within the call,
 * may borrow target naming from a matching bible entry, runs the harness checks and sets the row
 * "blocked" or "pending". The rows then go through the selectivity filter (dropped, annotated or
 * kept) and lose those whose name the bible already has; the result adds counts, versions and
 * prompt sizes.
 */
#include "world_pass/chapter_proposals.hpp"

#include "core/clock.hpp"
#include "core/text_join.hpp"
#include "core/unicode.hpp"
#include "core/uuid.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "world_bible/world_bible_match.hpp"
#include "world_pass/entry.hpp"
#include "world_pass/extraction_prompt.hpp"
#include "world_pass/fill_apply.hpp"
#include "world_pass/fill_prepare.hpp"
#include "world_pass/locale.hpp"
#include "world_pass/request_reading.hpp"
#include "world_pass/selectivity.hpp"
#include "world_pass/texts.hpp"

namespace talmosk::world_pass {
namespace {

using core::Json;
using IdSet = std::set<std::string, std::less<>>;

// The project's file wins over a `worldBible` in the request; a failed read falls back to the
// request's value without error.
Json world_bible_of(const Json& request) {
  const std::string project_path = core::trimmed_string_at(request, "projectPath");
  if (!project_path.empty()) {
    if (auto read = project_host::read_project_json_file(project_path, "world-bible.json")) return std::move(*read);
  }
  if (const Json* given = core::find_key(request, "worldBible")) return *given;
  return {{"entries", Json::array()}, {"changeRecords", Json::array()}};
}

// Every new entry is "inferred", cites only this chapter in `sourceRefs` and `firstAppearance`,
// and, when the proposal has no `naming`, gets the name as its only source form;
// normalize_pass_world_entry finishes it.
Json new_entry_from_proposal(const Json& proposal, const std::string& id, const std::string& name,
                             const std::string& chapter_id) {
  Json entry = {{"id", id},
                {"canonicalName", name},
                {"type", core::copy_key_or(proposal, "type", "other")},
                {"description", read_entry_source_description(proposal)},
                {"aliases", core::copy_key_or(proposal, "aliases", Json::array())},
                {"constraints", core::copy_key_or(proposal, "constraints", Json::array())},
                {"relationship", core::copy_key_or(proposal, "relationship", "")},
                {"relationships", core::copy_key_or(proposal, "relationships", Json::array())},
                {"confidence", "inferred"},
                {"sourceRefs", Json::array({chapter_id})},
                {"firstAppearance", chapter_id},
                {"naming", core::copy_key_or(proposal, "naming",
                                       {{"sourceForms", Json::array({name})},
                                        {"targetForms", Json::array()},
                                        {"strict", false}})},
                {"character", core::copy_key_or(proposal, "character", nullptr)},
                {"content", core::copy_key_or(proposal, "content", nullptr)}};
  return normalize_pass_world_entry(std::move(entry));
}

// The proposal as the checks see it: its naming and content those of the
// entry built from it (naming reuse included).
Json chapter_check_candidate(const Json& proposal, const Json& entry) {
  // A proposal that is not an object goes to the checks unchanged.
  if (!proposal.is_object()) return proposal;
  Json candidate = proposal;
  candidate["naming"] = member_or_empty_object(entry, "naming");
  candidate["content"] = member_or_empty_object(entry, "content");
  return candidate;
}

// Empty unless `exhausted` is the boolean true and at least one code is a string: codes ["A", 3,
// "B"] give "A, B" in the template.
std::string repair_exhausted_warning(const Json& row_repair_meta) {
  if (core::bool_at(row_repair_meta, "exhausted") != true) return {};
  const Json* codes = core::find_key(row_repair_meta, "residualCodes");
  if (codes == nullptr || !codes->is_array()) return {};
  std::vector<std::string> texts;
  for (const Json& code : *codes) {
    if (code.is_string()) texts.push_back(code.get<std::string>());
  }
  if (texts.empty()) return {};
  return world_pass_template("/chapterRows/repairExhausted", {{"codes", core::join_texts(texts, ", ")}});
}

// Filled once per call; `request` points at the caller's request and is read only during that
// call.
struct ChapterContext {
  const Json* request = nullptr;
  WorldLocale locale;
  bool require_target = false;
  std::optional<std::string> translated;
  std::string source_text;
  std::string chapter_id;
  Json world_entries;
  Json run_id;
  Json row_repair_meta;
};

Json build_row(const ChapterContext& context, const Json& proposal, IdSet& used_ids) {
  // The id is unique against the bible's ids and every row built earlier in the same call, since
  // each new id is added to the shared set.
  const std::string name = world_bible::read_bible_entry_source_identity(proposal);
  const std::string id = make_world_entry_slug_id(name, used_ids);
  used_ids.insert(id);
  Json entry = new_entry_from_proposal(proposal, id, name, context.chapter_id);
  // Target naming is borrowed only when the locale requires a target and the matching entry offers
  // at least one target form.
  if (context.require_target) {
    const auto reuse = reuse_target_naming_from_matching_entry(entry, context.world_entries, context.locale);
    const Json* forms = reuse ? core::find_key_path(*reuse, "/naming/targetForms") : nullptr;
    if (forms != nullptr && forms->is_array() && !forms->empty()) entry = merge_fill_patch_into_entry(entry, *reuse);
  }
  // Each proposal is checked alone against the chapter's source text.
  const WorldHarnessResult check =
      check_world_extraction_proposals(context.source_text, {chapter_check_candidate(proposal, entry)}, context.locale,
                                       context.require_target, context.translated);

  std::vector<std::string> reasons = collect_blocked_issue_messages(check.issues);
  const std::string quote = core::string_at(proposal, "sourceQuote").value_or("");
  // A blank quote or a blank name blocks the row whatever the checks found.
  if (core::is_blank(quote)) reasons.push_back(world_pass_template("/chapterRows/missingQuote", {{"name", name}}));
  if (core::is_blank(name)) reasons.emplace_back(world_pass_text("/chapterRows/missingName"));
  // Warnings are kept when they mention this name, carry the unknown-type text or have the
  // max-attempts code; an empty name matches every warning, because find("") returns 0.
  std::vector<std::string> warnings = select_proposal_warnings(check.warnings, name);
  if (std::string exhausted = repair_exhausted_warning(context.row_repair_meta); !exhausted.empty()) {
    warnings.push_back(std::move(exhausted));
  }
  // A row is blocked by any reason, including the blocked issue messages collected above, or by
  // any issue of blocked severity.
  bool blocked = !reasons.empty();
  for (const WorldHarnessIssue& issue : check.issues) blocked = blocked || issue.severity == kSeverityBlocked;

  const Json harness = {{"ok", !blocked},
                        {"blocked", blocked},
                        {"reasons", reasons},
                        {"warnings", warnings},
                        {"issues", core::copy_key_or(world_harness_result_to_json(check), "issues", Json::array())},
                        {"repairMeta", context.row_repair_meta}};
  const std::string now = core::get_unix_time_ms();
  // The row gets its own fresh UUID, separate from the entry's slug id; `createdAt` and
  // `updatedAt` are the same instant.
  return {{"id", core::new_uuid_v4()},
          {"projectId", core::string_at(*context.request, "projectId").value_or("")},
          {"chapterId", context.chapter_id},
          {"runId", context.run_id},
          {"status", blocked ? "blocked" : "pending"},
          {"entry", std::move(entry)},
          {"evidence", Json::array({{{"kind", "source_quote"}, {"quote", quote}, {"text", quote}}})},
          {"harness", harness},
          {"repairMeta", context.row_repair_meta},
          {"createdAt", now},
          {"updatedAt", now}};
}

}  // namespace

// Ids that are not strings are ignored, and repeated ids collapse in the set.
void collect_world_entry_ids(const Json& entries, IdSet& ids) {
  if (!entries.is_array()) return;
  for (const Json& entry : entries) {
    if (auto id = core::string_at(entry, "id")) ids.insert(std::move(*id));
  }
}

std::vector<std::string> collect_blocked_issue_messages(const std::vector<WorldHarnessIssue>& issues) {
  std::vector<std::string> messages;
  for (const WorldHarnessIssue& issue : issues) {
    if (issue.severity == kSeverityBlocked) messages.push_back(issue.message);
  }
  return messages;
}

// Collects the messages of the warnings that mention `name`, carry the unknown-type text, or have
// the max-attempts code.
std::vector<std::string> select_proposal_warnings(const std::vector<WorldHarnessIssue>& warnings, std::string_view name) {
  const std::string_view unknown_type = world_pass_text("/chapterRows/unknownType");
  std::vector<std::string> messages;
  for (const WorldHarnessIssue& warning : warnings) {
    if (warning.message.find(name) != std::string::npos || warning.message.find(unknown_type) != std::string::npos ||
        warning.code == kMaxAttemptsCode) {
      messages.push_back(warning.message);
    }
  }
  return messages;
}

// Compares source identities after full lower-casing, so "Ana" and "ANA" match; an entry whose
// identity is empty never counts as existing.
bool entry_exists_in_world_bible(const Json& world_bible, const Json& entry) {
  const std::string key = core::to_lower_full(world_bible::read_bible_entry_source_identity(entry));
  if (key.empty()) return false;
  const Json* entries = core::find_key(world_bible, "entries");
  if (entries == nullptr || !entries->is_array()) return false;
  for (const Json& other : *entries) {
    if (core::to_lower_full(world_bible::read_bible_entry_source_identity(other)) == key) return true;
  }
  return false;
}

core::Result<Json> step_chapter_world_extraction(const Json& request) {
  const Json* state = core::find_key(request, "extractLoopState");
  if (state == nullptr) return core::fail(std::string(world_pass_text("/chapterRows/refused")));
  // Used when the state has no `repairMeta`, so new rows start unexhausted with no residual codes.
  const Json default_repair_meta = {{"exhausted", false}, {"residualCodes", Json::array()}, {"extractAttempts", 0}};
  const Json repair_meta = core::copy_key_or(*state, "repairMeta", default_repair_meta);
  const Json extract_attempts = core::copy_key_or(repair_meta, "extractAttempts", 0);
  const Json world_bible = world_bible_of(request);

  ChapterContext context;
  context.request = &request;
  context.locale = resolve_world_locale(request);
  context.translated = core::string_at(request, "translatedText");
  context.require_target = locale_requires_target_at_pending(context.locale, context.translated,
                                                             core::bool_at(request, "requireTargetAtPending"));
  context.source_text = core::string_at(request, "sourceText").value_or("");
  context.chapter_id = core::string_at(request, "chapterId").value_or("");
  context.world_entries = array_or_empty(world_bible, "entries");
  context.run_id = core::string_at(*state, "runId").value_or("");
  // New rows always start with no fill attempts; the extract count, `exhausted` and residual codes
  // come from the loop state.
  context.row_repair_meta = {{"extractAttempts", extract_attempts},
                             {"fillAttempts", 0},
                             {"exhausted", core::copy_key_or(repair_meta, "exhausted", false)},
                             {"residualCodes", core::copy_key_or(repair_meta, "residualCodes", Json::array())}};

  IdSet used_ids;
  // Seeding with the bible's ids keeps new slugs from colliding with stored entries.
  collect_world_entry_ids(context.world_entries, used_ids);
  std::size_t skipped_generic = 0;
  std::size_t warned_generic = 0;
  std::vector<Json> kept;
  if (const Json* proposals = core::find_key(*state, "lastProposals"); proposals != nullptr && proposals->is_array()) {
    for (const Json& proposal : *proposals) {
      Json row = build_row(context, proposal, used_ids);
      switch (classify_extraction_selectivity(row["entry"])) {
        case SelectivityDecision::Drop:
          ++skipped_generic;
          continue;
        case SelectivityDecision::Warn:
          // Thin-term rows are kept but annotated, and counted apart from dropped ones.
          annotate_thin_term_row(row);
          ++warned_generic;
          break;
        case SelectivityDecision::Keep:
          break;
      }
      kept.push_back(std::move(row));
    }
  }
  // `ok` is computed before existing names are removed, so a blocked row later skipped as existing
  // still makes the result not ok.
  bool ok = true;
  for (const Json& row : kept) ok = ok && core::string_at(row, "status") != "blocked";
  Json rows = Json::array();
  std::size_t skipped_existing = 0;
  for (Json& row : kept) {
    // Rows naming an entry already in the bible are counted and left out of `proposals`.
    if (entry_exists_in_world_bible(world_bible, row["entry"])) {
      ++skipped_existing;
    } else {
      rows.push_back(std::move(row));
    }
  }

  const std::string guidance = core::string_at(request, "styleGuidance").value_or("");
  // The prompt is built here only to report its system and user sizes under `debug`.
  const ExtractionPromptTexts prompt = build_world_extraction_prompt(request, context.locale, guidance);
  // Without a provider in the state the result says "none"; `fillAttemptsMax` is always 0 from
  // this step.
  return Json{{"ok", ok},
              {"runId", context.run_id},
              {"provider", core::string_at(*state, "provider").value_or("none")},
              {"promptVersion", kExtractionPromptVersion},
              {"harnessVersion", kExtractionHarnessVersion},
              {"proposals", std::move(rows)},
              {"skippedExisting", skipped_existing},
              {"skippedGeneric", skipped_generic},
              {"warnedGeneric", warned_generic},
              {"jsonSalvaged", core::bool_at(*state, "jsonSalvaged").value_or(false)},
              {"harness", core::copy_key_or(*state, "lastHarness",
                                      {{"ok", false}, {"issues", Json::array()}, {"warnings", Json::array()}})},
              {"extractAttempts", extract_attempts},
              {"fillAttemptsMax", 0},
              {"repairMeta", repair_meta},
              {"worldLocale", world_locale_to_json(context.locale)},
              {"debug", {{"systemPromptChars", prompt.system_prompt.size()}, {"userPromptChars", prompt.user_prompt.size()}}}};
}

}  // namespace talmosk::world_pass
