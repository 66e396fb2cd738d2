/*
 * Builds World Bible entry translation results as JSON from a request.
 * finish_world_entry_translate picks the route. A fillResult with a state is reshaped into fill*
 * members and passed to finalize_world_entry_target_fill. A fillResult without a state yields a
 * refusal, and so does a request with neither that nor providerOutput. providerOutput alone goes
 * to deterministic_world_entry_translate. Each route starts from collect_entry_chapter_evidence.
 * Finalize diffs the filled entry against the given one, checks the patch when it changed, and
 * derives ok, source and error from that check and the fill state.
 */
#include "world_pass/translate.hpp"

#include "core/unicode.hpp"
#include "core/uuid.hpp"
#include "world_pass/entry.hpp"
#include "world_pass/fill_checks.hpp"
#include "world_pass/fill_prepare.hpp"
#include "world_pass/fill_prompt.hpp"
#include "world_pass/harness.hpp"
#include "world_pass/locale.hpp"
#include "world_pass/request_reading.hpp"
#include "world_pass/texts.hpp"

namespace talmosk::world_pass {
namespace {

using core::Json;

// Keys resolve under "/translation/"; a missing key stops the process through world_pass_text.
std::string_view translation_text(std::string_view key) {
  return world_pass_text("/translation/" + std::string(key));
}

// The members every shape of a translation result shares.
Json translate_result(bool ok, std::string_view provider, Json diagnostics) {
  // Starts with an empty patch, source "skipped" and zero attempts, which finalize overwrites for
  // the fill shape; runId is new on every call.
  return {{"ok", ok},
          {"runId", core::new_uuid_v4()},
          {"provider", provider},
          {"patch", Json::object()},
          {"promptVersion", kFillPromptVersion},
          {"source", "skipped"},
          {"diagnostics", std::move(diagnostics)},
          {"fillAttempts", 0}};
}

Json skip_result(Json diagnostics) {
  // The skip shape always reports ok true and provider "world-bible", whatever provider the
  // request or state names.
  Json result = translate_result(true, "world-bible", std::move(diagnostics));
  result["skipped"] = true;
  return result;
}

Json refusal(std::string_view provider, Json diagnostics, std::string error) {
  Json result = translate_result(false, provider, std::move(diagnostics));
  result["error"] = std::move(error);
  return result;
}

// The target side of `filled` that differs from `given`: `naming` when the
// forms differ, `content` when a non-empty description differs.
Json target_side_patch(const Json& given, const Json& filled) {
  // Naming forms are compared in full, so any change in order or content produces a naming member.
  // A blank notes value becomes null. A filled entry whose description is empty yields no content
  // member even if the given entry had one.
  Json patch = Json::object();
  const std::vector<std::string> filled_forms = collect_entry_target_forms(filled);
  if (collect_entry_target_forms(given) != filled_forms) {
    const Json* naming = core::find_key(filled, "naming");
    const auto notes = naming ? core::string_at(*naming, "notes") : std::nullopt;
    patch["naming"] = {{"targetForms", filled_forms},
                       {"notes", notes && !core::is_blank(*notes) ? Json(*notes) : Json(nullptr)}};
  }
  const std::string description = read_entry_target_description(filled);
  if (!description.empty() && description != read_entry_target_description(given)) {
    const Json* target = core::find_key_path(filled, "/content/target");
    patch["content"] = {{"target",
                         {{"description", description},
                          {"summary", target ? core::string_at(*target, "summary").value_or("") : ""}}}};
  }
  return patch;
}

// A naming member counts as a change even when the filled forms are empty. Content counts only
// with a non-blank description, so a whitespace-only description in the patch does not.
bool patch_changed(const Json& patch) {
  if (patch.contains("naming")) return true;
  const Json* target = core::find_key_path(patch, "/content/target");
  const auto description = target ? core::string_at(*target, "description") : std::nullopt;
  return description && !core::is_blank(*description);
}

std::string fill_source(const Json& request, const Json& state, bool checked) {
  // Precedence: an explicit fillSource wins, then fillSkipped, then the check on model rounds.
  // "deterministic" always needs a checked patch.
  if (auto given = core::string_at(request, "fillSource")) return *given;
  if (core::bool_at(request, "fillSkipped").value_or(false)) return checked ? "deterministic" : "skipped";
  const std::string provider = core::string_at(state, "provider").value_or("none");
  // fillAttempts must read as exactly 0, and the provider must be none or world-bible; otherwise
  // the source is "ai".
  const bool no_model_round = non_negative_integer_at(state, "fillAttempts") == 0 &&
                              (provider == "none" || provider == "world-bible");
  return no_model_round && checked ? "deterministic" : "ai";
}

std::optional<std::string> first_blocked_message(const Json& check) {
  const Json* issues = core::find_key(check, "issues");
  if (issues == nullptr || !issues->is_array()) return std::nullopt;
  for (const Json& issue : *issues) {
    // A blocked issue without a string message yields nullopt rather than going on to a later
    // blocked issue.
    if (core::string_at(issue, "severity") == kSeverityBlocked) return core::string_at(issue, "message");
  }
  return std::nullopt;
}

bool deterministic_fill(const Json& fill_result, const Json& state) {
  // A skipped fill still counts as deterministic when the world-bible provider left a non-empty
  // target-form list in lastPatch.
  if (!core::bool_at(fill_result, "skipped").value_or(false)) return false;
  if (core::string_at(state, "provider") != "world-bible") return false;
  const Json* forms = core::find_key_path(state, "/lastPatch/naming/targetForms");
  return forms != nullptr && forms->is_array() && !forms->empty();
}

}  // namespace

Json collect_draft_chapter_ids(const Json& chapters) {
  Json ids = Json::array();
  // A non-array input yields an empty array; chapters need both a non-blank translated text and a
  // string id.
  if (!chapters.is_array()) return ids;
  for (const Json& chapter : chapters) {
    const auto translated = core::string_at(chapter, "translated");
    const auto id = core::string_at(chapter, "id");
    if (translated && !core::is_blank(*translated) && id) ids.push_back(*id);
  }
  return ids;
}

Json collect_entry_chapter_evidence(const Json& request) {
  const Json entry = member_or_empty_object(request, "entry");
  const Json chapters = array_or_empty(request, "chapters");
  Json matched = Json::array();
  for (const Json& chapter : chapters) {
    const auto original = core::string_at(chapter, "original");
    if (original && text_contains_entry_source_form(*original, entry)) matched.push_back(chapter);
  }
  const bool any_matched = !matched.empty();
  // Falls back to all chapters when none mention the entry, so ids and draft ids then come from
  // every chapter.
  const Json& evidence = any_matched ? matched : chapters;
  Json matched_ids = Json::array();
  for (const Json& chapter : evidence) {
    if (auto id = core::string_at(chapter, "id")) matched_ids.push_back(*id);
  }
  Json draft_ids = collect_draft_chapter_ids(evidence);
  Json warnings = Json::array();
  // At most one chapter warning: noMatchingChapter also covers an empty chapter list, and noDraft
  // is given only when some chapter matched.
  if (!any_matched) {
    warnings.push_back(translation_text("noMatchingChapter"));
  } else if (draft_ids.empty()) {
    warnings.push_back(translation_text("noDraft"));
  }
  // Missing prose means the target has no description while the source has one.
  const bool missing_prose = read_entry_target_description(entry).empty() && !read_entry_source_description(entry).empty();
  return {{"chaptersWithDraftIds", std::move(draft_ids)},
          {"matchedChapterIds", std::move(matched_ids)},
          {"retriedBecauseMissingProse", missing_prose},
          {"retriedBecauseNoisyTargets", false},
          {"warnings", std::move(warnings)}};
}

void push_evidence_warning(Json& diagnostics, std::string_view text) {
  // Silently does nothing when there is no warnings array to append to.
  if (!diagnostics.is_object()) return;
  const auto found = diagnostics.find("warnings");
  if (found == diagnostics.end() || !found->is_array()) return;
  found->push_back(text);
}

Json build_translation_diagnostics(const Json& request, bool reset_for_noisy_targets, bool reset_for_missing_prose,
                                   std::string_view note) {
  Json diagnostics = collect_entry_chapter_evidence(request);
  // Warning choice: noisy and prose together give clearedUnrelated then clearedMissingProse; noisy
  // alone gives clearedExisting; prose alone gives keptNamingMissingProse.
  if (reset_for_noisy_targets) {
    diagnostics["retriedBecauseNoisyTargets"] = true;
    push_evidence_warning(diagnostics,
                          translation_text(reset_for_missing_prose ? "clearedUnrelated" : "clearedExisting"));
  }
  if (reset_for_missing_prose) {
    diagnostics["retriedBecauseMissingProse"] = true;
    // Clean names stay when only the prose is missing; noisy ones went.
    push_evidence_warning(diagnostics,
                          translation_text(reset_for_noisy_targets ? "clearedMissingProse" : "keptNamingMissingProse"));
  }
  // The note goes last, after the reset warnings, and is trimmed.
  if (!core::is_blank(note)) push_evidence_warning(diagnostics, core::trim_white_space(note));
  return diagnostics;
}

Json deterministic_world_entry_translate(const Json& request) {
  const WorldLocale locale = resolve_world_locale(request);
  const Json entry = member_or_empty_object(request, "entry");
  const bool ignore_existing = core::bool_at(request, "ignoreExistingTargetForms").value_or(false);
  const PreparedFillEntry prepared = reset_entry_target_naming_for_fill(entry, ignore_existing);
  // The prepared entry is tested only when existing target forms are ignored; otherwise the entry
  // as given decides.
  if (!world_entry_needs_target_fill(ignore_existing ? prepared.entry : entry, &locale)) {
    return skip_result(collect_entry_chapter_evidence(request));
  }
  const auto reuse = reuse_target_naming_from_matching_entry(prepared.entry, array_or_empty(request, "worldEntries"), locale);
  Json diagnostics =
      build_translation_diagnostics(request, prepared.reset_for_noisy_targets, prepared.reset_for_missing_prose, "");
  push_evidence_warning(diagnostics, translation_text("needsFillResult"));
  const Json* reused_forms = reuse ? core::find_key_path(*reuse, "/naming/targetForms") : nullptr;
  // Reused forms only add a warning; the result below is a refusal either way.
  if (reused_forms != nullptr && reused_forms->is_array() && !reused_forms->empty()) {
    push_evidence_warning(diagnostics, translation_text("deterministicIncomplete"));
  }
  // The result is ok false with skipped true, so the caller still needs the host's fill output.
  Json result = refusal("native-host", std::move(diagnostics), std::string(translation_text("needsHostOutput")));
  result["skipped"] = true;
  return result;
}

core::Result<Json> finalize_world_entry_target_fill(const Json& request) {
  const WorldLocale locale = resolve_world_locale(request);
  const Json* state_member = core::find_key(request, "fillState");
  // This is the only failure case; every other input yields a result JSON.
  if (state_member == nullptr) return core::fail("Target fill finalize missing fillState.");
  const Json& state = *state_member;
  const Json entry = member_or_empty_object(request, "entry");
  const bool ignore_existing = core::bool_at(request, "ignoreExistingTargetForms").value_or(false);
  const PreparedFillEntry prepared = reset_entry_target_naming_for_fill(entry, ignore_existing);
  Json diagnostics = build_translation_diagnostics(request, prepared.reset_for_noisy_targets,
                                                   prepared.reset_for_missing_prose,
                                                   core::string_at(request, "fillError").value_or(""));
  const auto given_source = core::string_at(request, "fillSource");
  // A known fillSource bypasses the need check, so a fill already done by ai or deterministic is
  // always finalized.
  const bool source_known = given_source == "ai" || given_source == "deterministic";
  if (!source_known && !world_entry_needs_target_fill(ignore_existing ? prepared.entry : entry, &locale)) {
    return skip_result(std::move(diagnostics));
  }
  const Json* filled = core::find_key(state, "entry");
  // Without a filled entry the entry is diffed against itself, which gives an empty patch and
  // leaves it unchecked.
  Json patch = target_side_patch(entry, filled ? *filled : entry);
  const bool checked = patch_changed(patch);
  Json check;
  if (checked) {
    const Json* original = core::find_key(request, "originalEntry");
    // originalEntry defaults to the entry itself, so the comparison then sees no earlier forms.
    const FillTargetFormRules rules = compare_fill_target_forms(entry, original ? *original : entry, ignore_existing);
    check = world_harness_result_to_json(check_world_fill_patch(patch, entry, locale, rules));
  } else {
    const Json* last = core::find_key(state, "lastHarness");
    // An unchanged patch reuses the state's last check, or else a passing empty check.
    check = last ? *last : Json{{"ok", true}, {"issues", Json::array()}, {"warnings", Json::array()}};
  }
  // A check without an ok member counts as passing.
  const bool verdict = core::bool_at(check, "ok").value_or(true);
  const std::string provider = core::string_at(state, "provider").value_or("none");
  // An unchanged patch is never ok, even when its check passed; a fillOk of false also makes it
  // fail.
  Json result = translate_result(checked && verdict && core::bool_at(request, "fillOk").value_or(true),
                                 provider == "none" ? "world-bible" : provider, std::move(diagnostics));
  result["patch"] = std::move(patch);
  result["source"] = fill_source(request, state, checked);
  result["fillAttempts"] = non_negative_integer_at(state, "fillAttempts").value_or(0);
  // The model's last answer refused by its own check is the cause; the check
  // of what changed then only sees its consequence (an "empty patch" when
  // the refused names were left out of the entry).
  const Json* last_round = core::find_key(state, "lastHarness");
  std::optional<std::string> cause = last_round ? first_blocked_message(*last_round) : std::nullopt;
  if (!cause) cause = first_blocked_message(check);
  // A blocked cause is used only when the verdict failed; otherwise a non-blank fillError of a
  // failed fill becomes the error.
  if (!verdict && cause) {
    result["error"] = *cause;
  } else if (const std::string failed = core::trimmed_string_at(request, "fillError");
             !core::bool_at(request, "fillOk").value_or(true) && !failed.empty()) {
    // The pass stopped before a checked patch (a provider refusal, say): its
    // reason is the answer's, not only a warning among the diagnostics.
    result["error"] = failed;
  }
  // This holds the fresh check of a changed patch, or the reused one otherwise.
  result["fillHarness"] = std::move(check);
  return result;
}

core::Result<Json> finish_world_entry_translate(const Json& request) {
  if (const Json* fill_result = core::find_key(request, "fillResult")) {
    if (const Json* state = core::find_key(*fill_result, "state")) {
      Json finalize_request = request;
      // A non-object request is passed on without fill members.
      if (finalize_request.is_object()) {
        finalize_request["fillState"] = *state;
        finalize_request["fillSkipped"] = core::bool_at(*fill_result, "skipped").value_or(false);
        finalize_request["fillOk"] = core::bool_at(*fill_result, "ok").value_or(true);
        if (const Json* error = core::find_key(*fill_result, "error")) finalize_request["fillError"] = *error;
        // Setting fillSource makes fill_source answer "deterministic" and bypasses finalize's need
        // check.
        if (deterministic_fill(*fill_result, *state)) finalize_request["fillSource"] = "deterministic";
      }
      return finalize_world_entry_target_fill(finalize_request);
    }
    // A fill result without state is refused; its error is both a warning and the error, and
    // fillMissingState is the fallback.
    Json diagnostics = collect_entry_chapter_evidence(request);
    const auto error = core::string_at(*fill_result, "error");
    if (error) push_evidence_warning(diagnostics, core::trim_white_space(*error));
    return refusal("world-bible", std::move(diagnostics),
                   error ? *error : std::string(translation_text("fillMissingState")));
  }
  // Only the presence of providerOutput is tested here; its value is not read.
  if (core::find_key(request, "providerOutput") != nullptr) return deterministic_world_entry_translate(request);
  Json diagnostics = collect_entry_chapter_evidence(request);
  // The same needsHostOutput text is both the last warning and the error.
  const std::string refusal_text(translation_text("needsHostOutput"));
  push_evidence_warning(diagnostics, refusal_text);
  return refusal("native-host", std::move(diagnostics), refusal_text);
}

}  // namespace talmosk::world_pass
