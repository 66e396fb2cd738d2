/*
 * Applies one round of the target fill, which writes a model's patch of target naming and target
 * content into one World Bible entry. run_fill_pass_apply_step checks that state and
 * providerOutput are present, then hands over to apply_target_fill_output. That method cuts the
 * patch out of the answer with parse_translate_response_patch, checks it against the state's entry
 * and merges it through merge_fill_patch_into_entry. It then builds the next state with its
 * attempt count and whether another round is wanted.
 */
#include "world_pass/fill_apply.hpp"

#include <algorithm>

#include "core/unicode.hpp"
#include "world_bible/world_bible_match.hpp"
#include "world_pass/answer_json.hpp"
#include "world_pass/entry.hpp"
#include "world_pass/fill_checks.hpp"
#include "world_pass/harness.hpp"
#include "world_pass/locale.hpp"
#include "world_pass/request_reading.hpp"
#include "world_pass/target_forms.hpp"
#include "world_pass/texts.hpp"

namespace talmosk::world_pass {
namespace {

using core::Json;

// The new `naming.targetForms` of a merge: the patch's forms cleaned, or
// none when the patch's naming lists none.
std::vector<std::string> merged_target_forms(const Json& entry, const Json& patch) {
  const Json* listed = core::find_key_path(patch, "/naming/targetForms");
  if (listed == nullptr || !listed->is_array()) return {};
  std::vector<std::string> proposed;
  for (const Json& form : *listed) {
    if (form.is_string()) proposed.push_back(form.get<std::string>());
  }
  // A patch without string target forms returns none, and merge_naming then writes that as an
  // empty targetForms.
  if (proposed.empty()) return {};
  const std::vector<std::string> existing = collect_entry_target_forms(entry);
  std::vector<std::string> selected =
      select_fill_target_forms(entry, proposed, collect_entry_source_forms(entry), existing.empty());
  // A patch that only repeats the entry's names (a model asked for the prose
  // echoes them) brings nothing new, and it must not empty them either.
  const bool only_repeats = std::all_of(proposed.begin(), proposed.end(), [&](const std::string& form) {
    return core::is_blank(form) ||
           std::find(existing.begin(), existing.end(), core::trimmed_text(form)) != existing.end();
  });
  // Existing ["Anna"] with proposed [" Anna ", ""] and an empty selection returns ["Anna"]; one
  // truly new form among the proposed ones lets the empty selection stand.
  if (selected.empty() && !existing.empty() && only_repeats) return existing;
  return selected;
}

void merge_naming(Json& naming, const Json& patch, const std::vector<std::string>& target_forms,
                  const std::string& identity) {
  if (const Json* patch_naming = core::find_key(patch, "naming")) {
    if (patch_naming->is_object()) {
      // Patch naming members overwrite the entry's members one by one, and targetForms is then
      // replaced by the computed list, so the patch's raw forms never land as given.
      for (const auto& [key, value] : patch_naming->items()) naming[key] = value;
    }
    naming["targetForms"] = target_forms;
  }
  const Json* source_forms = core::find_key(naming, "sourceForms");
  // Whatever the patch did, sourceForms ends non-empty, falling back to the entry's source
  // identity.
  if (source_forms == nullptr || !source_forms->is_array() || source_forms->empty()) {
    naming["sourceForms"] = Json::array({identity});
  }
}

void merge_content(Json& content, const Json& patch_target, const std::string& source_description,
                   const std::string& target_description) {
  // An existing source part is left alone; a missing one is made from the entry's source
  // description.
  if (!content.contains("source")) content["source"] = {{"description", source_description}, {"summary", ""}};
  // The target part is rebuilt whole: a patch without a summary clears the old summary, while a
  // missing description keeps the entry's current target description.
  content["target"] = {
      {"description", core::string_at(patch_target, "description").value_or(target_description)},
      {"summary", core::string_at(patch_target, "summary").value_or("")},
  };
}

WorldHarnessResult invalid_answer(std::string_view error) {
  WorldHarnessResult result;
  result.issues.push_back(make_world_issue("world.fill.invalid_json", kSeverityBlocked, {{"error", error}}));
  result.ok = false;
  return result;
}

}  // namespace

core::Result<Json> parse_translate_response_patch(std::string_view text) {
  const std::string_view trimmed = core::trim_white_space(text);
  const std::size_t first = trimmed.find('{');
  const std::size_t last = trimmed.rfind('}');
  // The slice runs from the first "{" to the last "}" with no brace matching, so a brace in
  // trailing prose is included and the parse then fails.
  if (first == std::string_view::npos || last == std::string_view::npos || last < first) {
    return core::fail(std::string(world_pass_text("/answerErrors/fillNotJson")));
  }
  auto parsed = parse_json_or_json5(trimmed.substr(first, last - first + 1));
  if (!parsed) return core::fail(parsed.error());
  // The patch member may be any JSON value; only its presence is required.
  const Json* patch = parsed->is_object() ? core::find_key(*parsed, "patch") : nullptr;
  if (patch == nullptr) return core::fail(std::string(world_pass_text("/answerErrors/fillMissingPatch")));
  return *patch;
}

Json merge_fill_patch_into_entry(const Json& entry, const Json& patch) {
  // The entry's descriptions and identity are read before any change, so the merge falls back to
  // the old values.
  const std::string source_description = read_entry_source_description(entry);
  const std::string identity = world_bible::read_bible_entry_source_identity(entry);
  const std::string target_description = read_entry_target_description(entry);
  const std::vector<std::string> target_forms =
      core::find_key(patch, "naming") ? merged_target_forms(entry, patch) : std::vector<std::string>{};
  Json merged = entry;
  // A non-object entry goes to normalisation unchanged, and a non-object naming or content is left
  // as it is.
  if (merged.is_object()) {
    if (!merged.contains("naming")) merged["naming"] = Json::object();
    if (Json& naming = merged["naming"]; naming.is_object()) merge_naming(naming, patch, target_forms, identity);
    if (const Json* patch_target = core::find_key_path(patch, "/content/target")) {
      if (!merged.contains("content")) merged["content"] = Json::object();
      if (Json& content = merged["content"]; content.is_object()) {
        merge_content(content, *patch_target, source_description, target_description);
      }
    }
  }
  return normalize_pass_world_entry(std::move(merged));
}

Json apply_target_fill_output(const Json& request) {
  const WorldLocale locale = resolve_world_locale(request);
  const Json reference_entry = member_or_empty_object(request, "entry");
  const bool ignore_existing = core::bool_at(request, "ignoreExistingTargetForms").value_or(false);
  const Json* provider_output = core::find_key(request, "providerOutput");
  const std::string text = provider_output ? core::string_at(*provider_output, "text").value_or("") : "";
  const std::string provider = provider_output ? core::string_at(*provider_output, "provider").value_or("none") : "none";
  const Json* state = core::find_key(request, "state");
  const Json empty_state = Json::object();
  const Json& incoming = state ? *state : empty_state;
  Json last_patch = member_or_empty_object(incoming, "lastPatch");
  // The working entry comes from the state; the request's own entry serves only as the reference
  // for the target-form rules.
  Json entry = member_or_empty_object(incoming, "entry");

  WorldHarnessResult check;
  auto patch = parse_translate_response_patch(text);
  // On an unusable answer, the previous patch and entry stay as they were and only the finding
  // changes.
  if (!patch) {
    check = invalid_answer(patch.error());
  } else {
    last_patch = *patch;
    const FillTargetFormRules rules = compare_fill_target_forms(entry, reference_entry, ignore_existing);
    // The check sees the entry as it was before this patch is merged.
    check = check_world_fill_patch(*patch, entry, locale, rules);
    entry = merge_fill_patch_into_entry(entry, *patch);
  }

  const auto previous = non_negative_integer_at(incoming, "attempt");
  const std::int64_t attempt = previous ? *previous + 1 : 1;
  Json repair_meta = {{"exhausted", false}, {"residualCodes", Json::array()}};
  if (!check.ok && attempt >= kFillAttemptLimit) {
    const std::vector<std::string> codes = collect_blocked_issue_codes(check);
    repair_meta = {{"exhausted", true}, {"residualCodes", codes}};
    if (!codes.empty()) {
      check.warnings.push_back(
          {std::string(kMaxAttemptsCode), std::string(kSeverityWarning), std::string(world_pass_text("/exhausted/fill"))});
    }
  }
  // Another round is wanted only while the check fails, the limit is not reached and the merged
  // entry still needs a target fill, so a filled entry stops the loop even with findings.
  const bool should_continue = !check.ok && attempt < kFillAttemptLimit && world_entry_needs_target_fill(entry, &locale);
  Json next = {{"attempt", attempt},
               {"entry", std::move(entry)},
               {"lastPatch", std::move(last_patch)},
               {"lastHarness", world_harness_result_to_json(check)},
               {"previousJson", text},
               {"provider", provider},
               {"fillAttempts", attempt},
               {"repairMeta", std::move(repair_meta)}};
  return {{"ok", true}, {"state", std::move(next)}, {"shouldContinue", should_continue}};
}

core::Result<Json> run_fill_pass_apply_step(const Json& request) {
  // These two guards are the only errors; apply_target_fill_output itself always returns a state.
  if (core::find_key(request, "state") == nullptr) return core::fail("Fill pass apply missing state.");
  if (core::find_key(request, "providerOutput") == nullptr) return core::fail("Fill pass apply missing providerOutput.");
  return apply_target_fill_output(request);
}

}  // namespace talmosk::world_pass
