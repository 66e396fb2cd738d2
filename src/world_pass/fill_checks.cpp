/*
 * Judges target-fill patches and entries. read_patch_target_forms gives the cleaned forms that
 * check_world_fill_patch tests against rules built by compare_fill_target_forms: required naming,
 * stale forms, source-script leaks, noise and target-script prose. world_entry_needs_target_fill
 * asks the same noise and script questions of an entry with no patch, then adds the described-type
 * prose test. No state is kept between calls.
 */
#include "world_pass/fill_checks.hpp"

#include <algorithm>

#include "core/unicode.hpp"
#include "world_bible/world_bible_match.hpp"
#include "world_pass/entry.hpp"
#include "world_pass/target_forms.hpp"
#include "world_pass/texts.hpp"

namespace talmosk::world_pass {

using core::Json;

std::vector<std::string> read_patch_target_forms(const Json& patch) {
  std::vector<std::string> forms;
  const Json* listed = core::find_key_path(patch, "/naming/targetForms");
  // A missing path or a non-array value gives no forms, which the check then treats as a patch
  // without naming.
  if (listed == nullptr || !listed->is_array()) return forms;
  for (const Json& form : *listed) {
    // Blankness is tested before trimming, so an all-space string is dropped rather than kept as
    // an empty form.
    if (form.is_string() && !core::is_blank(form.get_ref<const std::string&>())) {
      forms.push_back(core::trimmed_text(form.get_ref<const std::string&>()));
    }
  }
  return forms;
}

FillTargetFormRules compare_fill_target_forms(const Json& entry_under_fill, const Json& reference_entry,
                                              bool ignore_existing_target_forms) {
  // Every target form of the reference becomes stale, so the patch must propose names other than
  // the ones being replaced.
  if (ignore_existing_target_forms) return {true, collect_entry_target_forms(reference_entry)};
  // Example: if the entry under fill has ["Kel"] and the reference has none, naming is required;
  // if both have forms, nothing is required, so a description-only patch can pass.
  return {collect_entry_target_forms(entry_under_fill).empty() || collect_entry_target_forms(reference_entry).empty(), {}};
}

WorldHarnessResult check_world_fill_patch(const Json& patch, const Json& entry_under_fill, const WorldLocale& locale,
                                          const FillTargetFormRules& rules) {
  const std::string name = world_bible::read_bible_entry_source_identity(entry_under_fill);
  const std::vector<std::string> forms = read_patch_target_forms(patch);
  const Json* target = core::find_key_path(patch, "/content/target");
  const std::string description = target ? core::trimmed_string_at(*target, "description") : std::string();
  WorldHarnessResult result;
  // An empty patch returns at once with this single issue, so the missing-naming, stale, leak and
  // noise issues and the prose warning are all skipped.
  if (forms.empty() && description.empty()) {
    result.issues.push_back(make_world_issue("world.fill.incomplete_patch", kSeverityBlocked, {{"name", name}}));
    result.ok = false;
    return result;
  }
  const std::string& target_label = locale.target_language_label;
  if (rules.require_target_naming && forms.empty()) {
    result.issues.push_back(make_world_issue("world.fill.missing_target_naming", kSeverityBlocked,
                                             {{"name", name}, {"targetLabel", target_label}}));
  }
  std::vector<std::string> stale;
  // Stale forms are trimmed like the patch's forms so that " Kel " and "Kel" compare equal; the
  // comparison is still exact and case-sensitive.
  for (const std::string& form : rules.stale_forms) {
    if (!core::is_blank(form)) stale.push_back(core::trimmed_text(form));
  }
  const bool reuses_stale = std::any_of(forms.begin(), forms.end(), [&](const std::string& form) {
    return std::find(stale.begin(), stale.end(), form) != stale.end();
  });
  if (reuses_stale) {
    result.issues.push_back(make_world_issue("world.fill.stale_target_naming", kSeverityBlocked,
                                             {{"name", name}, {"targetLabel", target_label}}));
  }
  // Between two languages of one script (English and German) every target
  // form is in the source script; only a pair of two scripts can leak.
  const bool scripts_differ = locale_scripts_differ(locale);
  for (const std::string& form : forms) {
    // Each leaking form adds its own issue, so two leaking forms give two findings.
    if (!scripts_differ || !text_matches_source_script(form, locale)) continue;
    result.issues.push_back(make_world_issue(
        "world.fill.source_script_leak", kSeverityBlocked,
        {{"form", form}, {"name", name}, {"sourceLabel", locale.source_language_label}, {"targetLabel", target_label}}));
  }
  // Noise is judged against the entry's own source forms, not against anything in the patch.
  if (target_forms_look_noisy(entry_under_fill, collect_entry_source_forms(entry_under_fill), forms)) {
    result.issues.push_back(make_world_issue("world.fill.noisy_target_forms", kSeverityBlocked, {{"name", name}}));
  }
  if (!description.empty() && !text_has_target_script_letter(description, locale)) {
    result.warnings.push_back(make_world_issue("world.fill.missing_target_prose_script", kSeverityWarning,
                                               {{"name", name}, {"targetLabel", target_label}}));
  }
  // Warnings never affect ok; only blocked issues do.
  result.ok = result.issues.empty();
  return result;
}

bool world_entry_needs_target_fill(const Json& entry, const WorldLocale* locale) {
  const std::vector<std::string> target_forms = collect_entry_target_forms(entry);
  // An entry with no target forms always needs a fill, whatever its type or prose.
  if (target_forms.empty()) return true;
  if (target_forms_look_noisy(entry, collect_entry_source_forms(entry), target_forms)) return true;
  // A name left in the source script is not yet a target name: the noise
  // rule lets a form that repeats the source form through, the script
  // check does not.
  if (locale != nullptr && locale_scripts_differ(*locale) &&
      std::any_of(target_forms.begin(), target_forms.end(),
                  [&](const std::string& form) { return text_matches_source_script(form, *locale); })) {
    return true;
  }
  const auto type = core::string_at(entry, "type");
  // A missing type, or one outside the described list, ends the test here, so such entries need
  // only clean naming.
  if (!type || !world_pass_list_holds("/types/describedTypes", *type)) return false;
  const std::string source_description = read_entry_source_description(entry);
  if (source_description.empty()) return false;
  const std::string target_description = read_entry_target_description(entry);
  // Example: a source and target description that are both "A river town." count as untranslated,
  // and the result is true.
  if (target_description.empty() || target_description == source_description) return true;
  // Without a locale, a distinct target description is accepted; only with a locale of two scripts
  // is it tested for the source script.
  return locale != nullptr && locale_scripts_differ(*locale) && text_matches_source_script(target_description, *locale);
}

}  // namespace talmosk::world_pass
