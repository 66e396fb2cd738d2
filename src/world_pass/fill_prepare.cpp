/*
 * Builds the first fill pass state before any model call. The entry's target naming is first reset
 * when the caller asks for it or when the naming looks noisy. A candidate entry with the same
 * lower-cased source identity may then lend its naming as a patch. That patch is kept and merged
 * only if it passes the fill check. init_fill_pass_state then decides, from the resulting entry,
 * whether provider rounds are needed at all.
 */
#include "world_pass/fill_prepare.hpp"

#include "core/unicode.hpp"
#include "world_bible/world_bible_match.hpp"
#include "world_pass/entry.hpp"
#include "world_pass/fill_apply.hpp"
#include "world_pass/fill_checks.hpp"
#include "world_pass/harness.hpp"
#include "world_pass/request_reading.hpp"
#include "world_pass/target_forms.hpp"
#include "world_pass/texts.hpp"

namespace talmosk::world_pass {
namespace {

using core::Json;

std::string identity_key(const Json& entry) {
  // Example: " Kael " and "kael" give the same key; an entry without an identity gives an empty
  // key, which reuse matching refuses.
  return core::to_lower_full(core::trim_white_space(world_bible::read_bible_entry_source_identity(entry)));
}


Json fresh_state(Json entry) {
  // Attempt 0 makes the prompt step build the first, non-repair prompt; lastHarness starts as not
  // ok with no issues.
  return {{"attempt", 0},
          {"entry", std::move(entry)},
          {"lastPatch", Json::object()},
          {"lastHarness", {{"ok", false}, {"issues", Json::array()}, {"warnings", Json::array()}}},
          {"previousJson", ""},
          {"provider", "none"},
          {"fillAttempts", 0},
          {"repairMeta", {{"exhausted", false}, {"residualCodes", Json::array()}}}};
}

}  // namespace

PreparedFillEntry reset_entry_target_naming_for_fill(Json entry, bool ignore_existing_target_forms) {
  const bool description_gap = !core::is_blank(read_entry_source_description(entry)) &&
                               core::is_blank(read_entry_target_description(entry));
  const std::vector<std::string> target_forms = collect_entry_target_forms(entry);
  // Requires target names, a non-blank source description, a blank target description and a type
  // in the missingProseReset list; the flag never changes the entry.
  const bool missing_prose = description_gap && !target_forms.empty() &&
                             world_pass_list_holds("/types/missingProseReset", entry_type_of(entry));
  // Noise is not checked when forms are dropped on request, because they are dropped either way.
  const bool noisy = !ignore_existing_target_forms &&
                     target_forms_look_noisy(entry, collect_entry_source_forms(entry), target_forms);
  if (!ignore_existing_target_forms && !noisy) return {std::move(entry), false, missing_prose};
  const std::string identity = world_bible::read_bible_entry_source_identity(entry);
  if (entry.is_object()) {
    if (!entry.contains("naming")) entry["naming"] = Json::object();
    if (Json& naming = entry["naming"]; naming.is_object()) {
      const Json* forms = core::find_key(naming, "sourceForms");
      // Existing source forms are kept; otherwise the identity becomes the only source form.
      if (forms == nullptr || !forms->is_array() || forms->empty()) naming["sourceForms"] = Json::array({identity});
      naming["targetForms"] = Json::array();
    }
  }
  // Only this reset path normalises; an entry that keeps its naming is returned untouched.
  return {normalize_pass_world_entry(std::move(entry)), true, missing_prose};
}

std::optional<Json> reuse_target_naming_from_matching_entry(const Json& entry, const Json& candidates,
                                                            const WorldLocale& locale) {
  if (!collect_entry_target_forms(entry).empty()) return std::nullopt;
  const std::string key = identity_key(entry);
  // The empty-key test stops unnamed entries from matching one another.
  if (key.empty() || !candidates.is_array()) return std::nullopt;
  for (const Json& candidate : candidates) {
    // A candidate sharing the entry's id is skipped even when its identity matches.
    if (same_id_member(candidate, entry) || identity_key(candidate) != key) continue;
    const std::vector<std::string> forms = collect_entry_target_forms(candidate);
    // A matching candidate without target forms does not end the search; the next one is tried.
    if (forms.empty()) continue;
    const Json* target = core::find_key_path(candidate, "/content/target");
    const auto description = target ? core::string_at(*target, "description") : std::nullopt;
    // A blank description gives null content, so the merge keeps the entry's own target
    // description.
    const Json content = description && !core::is_blank(*description)
                             ? Json{{"target", {{"description", *description}}}}
                             : Json(nullptr);
    // The first usable candidate in array order wins.
    return Json{{"naming",
                 {{"targetForms", forms},
                  {"notes", world_pass_template("/reuseNote", {{"targetLabel", locale.target_language_label}})}}},
                {"content", content}};
  }
  return std::nullopt;
}

Json build_fill_pass_state(const Json& request) {
  const WorldLocale locale = resolve_world_locale(request);
  const bool ignore_existing = core::bool_at(request, "ignoreExistingTargetForms").value_or(false);
  const Json candidates = array_or_empty(request, "worldEntries");
  PreparedFillEntry prepared =
      reset_entry_target_naming_for_fill(member_or_empty_object(request, "entry"), ignore_existing);
  const auto patch = reuse_target_naming_from_matching_entry(prepared.entry, candidates, locale);
  if (!patch) return fresh_state(std::move(prepared.entry));
  const std::vector<std::string> forms = read_patch_target_forms(*patch);
  if (forms.empty()) return fresh_state(std::move(prepared.entry));
  const Json* given = core::find_key(request, "entry");
  // The reference is the entry as the caller gave it, before any reset, so its old forms are the
  // ones treated as stale.
  const Json& reference = given ? *given : prepared.entry;
  const FillTargetFormRules rules = compare_fill_target_forms(prepared.entry, reference, ignore_existing);
  // A rejected reuse leaves the fill to the provider, starting from a fresh state.
  if (!check_world_fill_patch(*patch, prepared.entry, locale, rules).ok) return fresh_state(std::move(prepared.entry));
  // The lists are compared whole and in order, so a reuse that only repeats the forms being
  // replaced is dropped.
  if (ignore_existing && collect_entry_target_forms(reference) == forms) return fresh_state(std::move(prepared.entry));
  // The stored harness uses the plain rules, naming required and nothing stale, whatever rules the
  // first check used.
  const WorldHarnessResult recheck = check_world_fill_patch(*patch, prepared.entry, locale, {true, {}});
  // Attempt stays 0 after a reuse, so a later round still starts with the first prompt.
  Json state = fresh_state(merge_fill_patch_into_entry(prepared.entry, *patch));
  state["lastPatch"] = *patch;
  state["lastHarness"] = world_harness_result_to_json(recheck);
  state["provider"] = "world-bible";
  return state;
}

Json init_fill_pass_state(const Json& request) {
  Json state = build_fill_pass_state(request);
  const Json* entry = core::find_key(state, "entry");
  // Asked without a locale, so the source-script tests are skipped; an entry with reused clean
  // forms and a target description may therefore skip provider rounds.
  const bool needs_provider = world_entry_needs_target_fill(entry ? *entry : Json::object(), nullptr);
  return {{"ok", true}, {"state", std::move(state)}, {"needsProvider", needs_provider}};
}

}  // namespace talmosk::world_pass
