/*
 * Heuristics that tell usable target-language names from draft noise, with lengths counted in code
 * points. Length limits come from the longest word of the source forms, clamped into ranges that
 * differ between lenient and strict entry types. target_forms_look_noisy applies them together
 * with a prose test and a cap on the number of forms. select_fill_target_forms filters a proposed
 * list by the same limits and then runs the noise check on what it keeps. A form equal to a source
 * form, compared in lower case, escapes the length and prose tests.
 */
#include "world_pass/target_forms.hpp"

#include <algorithm>

#include "core/unicode.hpp"
#include "world_pass/entry.hpp"
#include "world_pass/texts.hpp"

namespace talmosk::world_pass {
namespace {

using core::Json;

bool is_lenient(std::string_view entry_type) { return world_pass_list_holds("/types/lenientNaming", entry_type); }

std::vector<std::string> trimmed_non_blank(const std::vector<std::string>& forms) {
  std::vector<std::string> out;
  for (const std::string& form : forms) {
    // Kept forms are trimmed, so later length counts leave out surrounding white space.
    if (!core::is_blank(form)) out.push_back(core::trimmed_text(form));
  }
  return out;
}

std::size_t longest_source_form_chars(const std::vector<std::string>& source_forms) {
  std::size_t longest = 0;
  for (const std::string& form : source_forms) {
    longest = std::max(longest, core::code_point_count(core::trim_white_space(form)));
  }
  return longest;
}

// A target form that repeats a source form (by name key) is a name that stays
// the same in the target language, the commonest case for places and many
// people: neither its length nor its punctuation ("Mr. Bennet") makes it noise.
bool repeats_source_form(const std::string& form, const std::vector<std::string>& source_forms) {
  // The candidate is lowered but not trimmed here; the callers in this file pass already trimmed
  // forms.
  const std::string key = core::to_lower_full(form);
  return std::any_of(source_forms.begin(), source_forms.end(), [&](const std::string& source) {
    return core::to_lower_full(core::trim_white_space(source)) == key;
  });
}

}  // namespace

std::string entry_type_of(const Json& entry) { return core::string_at(entry, "type").value_or("other"); }

bool text_looks_like_prose(std::string_view text) {
  const std::string_view trimmed = core::trim_white_space(text);
  if (trimmed.empty()) return true;
  for (const char32_t c : core::to_code_points(trimmed)) {
    // A single sentence mark anywhere makes the text prose, so "Mr. Bennet" is prose unless it
    // repeats a source form.
    if (c == U'.' || c == U'!' || c == U'?' || c == 0x3002 || c == 0x104A || c == 0x104B) return true;
  }
  const std::vector<std::string_view> words = core::split_white_space(trimmed);
  // Without a sentence mark, three words pass and four are prose: "the old stone bridge" counts as
  // prose.
  return words.size() >= 4;
}

std::size_t longest_source_word_chars(const std::vector<std::string>& source_forms) {
  std::size_t longest = 0;
  for (const std::string& form : source_forms) {
    for (std::string_view word : core::split_white_space(form)) longest = std::max(longest, core::code_point_count(word));
  }
  return longest;
}

std::size_t target_form_max_chars(std::string_view entry_type, const std::vector<std::string>& source_forms) {
  const std::size_t longest = longest_source_word_chars(source_forms);
  // Example: a strict type whose longest source word is "Netherfield" (11 characters) clamps up to
  // 14, then rises to 16 for the whole form "Netherfield Park"; a lenient type with a 30-character
  // word clamps down to 28.
  const std::size_t clamped =
      is_lenient(entry_type) ? std::clamp<std::size_t>(longest, 12, 28) : std::clamp<std::size_t>(longest, 14, 36);
  // A name of several words is as long as its source form, not as its longest
  // word: "Netherfield Park" stays 16 characters in German.
  return std::max(clamped, longest_source_form_chars(source_forms));
}

std::size_t target_form_min_chars(std::string_view entry_type, const std::vector<std::string>& source_forms) {
  const std::size_t longest = longest_source_word_chars(source_forms);
  // Example: a longest word of 3 characters gives a minimum of 4 for lenient types and 3 for
  // strict ones.
  return is_lenient(entry_type) ? std::clamp<std::size_t>(longest, 4, 12) : std::clamp<std::size_t>(longest, 2, 8);
}

bool target_forms_look_noisy(const Json& entry, const std::vector<std::string>& source_forms,
                             const std::vector<std::string>& target_forms) {
  const std::vector<std::string> forms = trimmed_non_blank(target_forms);
  if (forms.empty()) return false;
  const std::string type = entry_type_of(entry);
  const bool lenient = is_lenient(type);
  // More than 2 forms (lenient) or 3 (strict) is noise even when each form repeats a source form.
  if (forms.size() > (lenient ? 2u : 3u)) return true;
  const std::size_t longest = longest_source_word_chars(source_forms);
  const std::size_t long_limit = target_form_max_chars(type, source_forms);
  for (const std::string& form : forms) {
    if (repeats_source_form(form, source_forms)) continue;
    // One prose form or one over-long form makes the whole set noisy.
    if (text_looks_like_prose(form) || core::code_point_count(form) > long_limit) return true;
  }
  // This short limit uses the 4..12 range for both kinds of type, unlike target_form_min_chars,
  // which uses 2..8 for strict types.
  const std::size_t short_limit = std::clamp<std::size_t>(longest, 4, 12);
  const auto too_short = [&](const std::string& form) {
    return !repeats_source_form(form, source_forms) && core::code_point_count(form) < short_limit;
  };
  // Lenient types are noisy only when every form is too short: with the source word "Lembas" (6),
  // targets "Le" and "Lem" are both under 6, so the set is noise.
  if (lenient) return std::all_of(forms.begin(), forms.end(), too_short);
  const bool several_word_names = std::any_of(source_forms.begin(), source_forms.end(), [](const std::string& form) {
    return core::trim_white_space(form).find(' ') != std::string_view::npos;
  });
  // Strict types are tested for short forms only when some source form holds a space and the type
  // is in the shortFormStrict list; then one too-short form is enough.
  if (!several_word_names || !world_pass_list_holds("/types/shortFormStrict", type)) return false;
  return std::any_of(forms.begin(), forms.end(), too_short);
}

std::vector<std::string> select_fill_target_forms(const Json& entry, const std::vector<std::string>& proposed,
                                                  std::vector<std::string> reference_forms,
                                                  bool entry_has_no_target_forms) {
  // An empty reference list falls back to the entry's own source forms.
  if (reference_forms.empty()) reference_forms = collect_entry_source_forms(entry);
  std::vector<std::string> excluded;
  // Unless the caller says the entry has none, its existing non-blank target forms are excluded,
  // so only new forms are kept.
  if (!entry_has_no_target_forms) {
    if (const Json* old = core::find_key_path(entry, "/naming/targetForms"); old && old->is_array()) {
      for (const Json& form : *old) {
        if (form.is_string() && !core::is_blank(form.get_ref<const std::string&>())) {
          excluded.push_back(core::trimmed_text(form.get_ref<const std::string&>()));
        }
      }
    }
  }
  const std::string type = entry_type_of(entry);
  const std::size_t long_limit = target_form_max_chars(type, reference_forms);
  const std::size_t short_limit = target_form_min_chars(type, reference_forms);
  const std::size_t keep_at_most = is_lenient(type) ? 1 : 2;
  std::vector<std::string> kept;
  for (const std::string& candidate : trimmed_non_blank(proposed)) {
    // Exclusion compares trimmed strings exactly, with case mattering.
    if (std::find(excluded.begin(), excluded.end(), candidate) != excluded.end()) continue;
    const std::size_t length = core::code_point_count(candidate);
    // A strict type whose longest reference word has 5 characters needs at least 5, so a
    // 4-character candidate is rejected unless it repeats a reference form.
    const bool usable = repeats_source_form(candidate, reference_forms) ||
                        (!text_looks_like_prose(candidate) && length >= short_limit && length <= long_limit);
    if (!usable) continue;
    kept.push_back(candidate);
    // Keeps the first 1 (lenient) or 2 (strict) usable candidates in proposed order and ignores
    // the rest.
    if (kept.size() == keep_at_most) break;
  }
  // The kept set is checked again as a whole; the noise check's own short limit can still reject
  // it, and then nothing is returned.
  if (kept.empty() || target_forms_look_noisy(entry, reference_forms, kept)) return {};
  return kept;
}

}  // namespace talmosk::world_pass
