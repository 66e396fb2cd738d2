/*
 * Resolves the language pair of a pass request and provides the script tests that the checks use.
 * resolve_names takes the two names from exactly one source: the project's file, `worldLocale` or
 * `settings`. resolve_world_locale then fills in default names, the pair id and the labels. The
 * tests scan code points for the Myanmar block (U+1000 to U+109F), the Thai block (U+0E00 to
 * U+0E7F) and ASCII letters, and combine the results with the language-name predicates.
 */
#include "world_pass/locale.hpp"

#include "core/unicode.hpp"
#include "production_harness/output.hpp"
#include "project_host/guard/path_guard.hpp"

namespace talmosk::world_pass {
namespace {

using core::Json;
using production_harness::is_burmese_language_name;
using production_harness::is_english_language_name;
using production_harness::is_german_language_name;
using production_harness::is_thai_language_name;

struct LanguageNames {
  std::string from;
  std::string to;
};

// Both names are trimmed; an empty name is later replaced by a default in resolve_world_locale.
LanguageNames names_from(const Json& object, std::string_view from_key, std::string_view to_key) {
  return {core::trimmed_string_at(object, from_key), core::trimmed_string_at(object, to_key)};
}

// A path the guard refuses (relative, escaping) reads like a missing file.
LanguageNames names_from_project_file(std::string_view project_path) {
  // The path is trimmed and then resolved through the guard. A refused path, a missing file or
  // unparsable JSON all give empty names, and so the defaults.
  auto text = project_host::resolve_project_path_text(core::trim_white_space(project_path), "project.json");
  if (!text) return {};
  auto document = core::parse_json(*text);
  if (!document) return {};
  return names_from(*document, "language_from", "language_to");
}

LanguageNames resolve_names(const Json& request) {
  const auto project_path = core::string_at(request, "projectPath");
  // A non-blank `projectPath` makes the file the only source, even when reading it fails;
  // `worldLocale` and `settings` are then not read for names.
  if (project_path && !core::is_blank(*project_path)) return names_from_project_file(*project_path);
  // The presence of the member alone selects it, so `settings` is not consulted once `worldLocale`
  // exists.
  if (const Json* world_locale = core::find_key(request, "worldLocale")) {
    return names_from(*world_locale, "languageFrom", "languageTo");
  }
  if (const Json* settings = core::find_key(request, "settings")) return names_from(*settings, "languageFrom", "languageTo");
  return {};
}

struct ScriptFacts {
  bool myanmar = false;
  bool thai = false;
  bool ascii_letter = false;
};

ScriptFacts script_facts(std::string_view text) {
  ScriptFacts facts;
  // Each flag becomes true when any code point of the text falls in its range.
  for (const char32_t c : core::to_code_points(text)) {
    if (c >= 0x1000 && c <= 0x109F) facts.myanmar = true;
    if (c >= 0x0E00 && c <= 0x0E7F) facts.thai = true;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) facts.ascii_letter = true;
  }
  return facts;
}

enum class LanguageScript { latin, myanmar, thai, unknown };

LanguageScript script_of_language(std::string_view name) {
  // Only these four languages have a known script; every other name is unknown.
  if (is_english_language_name(name) || is_german_language_name(name)) return LanguageScript::latin;
  if (is_burmese_language_name(name)) return LanguageScript::myanmar;
  if (is_thai_language_name(name)) return LanguageScript::thai;
  return LanguageScript::unknown;
}

}  // namespace

WorldLocale resolve_world_locale(const Json& request) {
  LanguageNames names = resolve_names(request);
  WorldLocale locale;
  // A name that is empty after resolution falls back to English or Burmese.
  locale.language_from = names.from.empty() ? "English" : std::move(names.from);
  locale.language_to = names.to.empty() ? "Burmese" : std::move(names.to);
  const Json* world_locale = core::find_key(request, "worldLocale");
  const Json* settings = core::find_key(request, "settings");
  // Unlike the names, the pair id is read from `worldLocale` or `settings` even when `projectPath`
  // supplied the names. The profile of the pair is used only when neither gives a string.
  if (auto id = world_locale ? core::string_at(*world_locale, "localePairId") : std::nullopt) {
    locale.locale_pair_id = std::move(*id);
  } else if (auto settings_id = settings ? core::string_at(*settings, "localePairId") : std::nullopt) {
    locale.locale_pair_id = std::move(*settings_id);
  } else if (auto profile = production_harness::resolve_language_pair_profile(locale.language_from, locale.language_to)) {
    locale.locale_pair_id = std::string(*profile);
  }
  locale.source_language_label = locale.language_from;
  // Only the target label is mapped to a display name; the source label is the raw name.
  locale.target_language_label = production_harness::language_display_name(locale.language_to);
  return locale;
}

Json world_locale_to_json(const WorldLocale& locale) {
  return {{"languageFrom", locale.language_from},
          {"languageTo", locale.language_to},
          {"localePairId", core::text_or_null(locale.locale_pair_id)}};
}

bool locale_requires_target_at_pending(const WorldLocale& locale, const std::optional<std::string>& translated_text,
                                       std::optional<bool> require_target_at_pending) {
  // An explicit false wins; a missing flag and true both go on to the later tests.
  if (require_target_at_pending == false) return false;
  // For example, "english" and " English " count as the same language, so nothing is required.
  if (core::to_lower_full(core::trim_white_space(locale.language_from)) ==
      core::to_lower_full(core::trim_white_space(locale.language_to))) {
    return false;
  }
  // Even a true flag requires the target side only when a non-blank translated text is given.
  return translated_text && !core::is_blank(*translated_text);
}

bool language_uses_latin_script(std::string_view language_name) {
  if (is_english_language_name(language_name)) return true;
  if (is_burmese_language_name(language_name) || is_thai_language_name(language_name)) return false;
  // Other names decide by their own letters, so "German" counts as Latin script.
  return script_facts(language_name).ascii_letter;
}

bool text_has_target_script_letter(std::string_view text, const WorldLocale& locale) {
  const std::string_view trimmed = core::trim_white_space(text);
  if (trimmed.empty()) return false;
  const ScriptFacts facts = script_facts(trimmed);
  if (is_burmese_language_name(locale.language_to)) return facts.myanmar;
  if (is_thai_language_name(locale.language_to)) return facts.thai;
  // A target that is neither Burmese, Thai nor Latin-script accepts any non-blank text.
  if (!language_uses_latin_script(locale.language_to)) return true;
  return facts.ascii_letter;
}

bool text_matches_source_script(std::string_view text, const WorldLocale& locale) {
  const std::string_view trimmed = core::trim_white_space(text);
  if (trimmed.empty()) return false;
  const ScriptFacts facts = script_facts(trimmed);
  // Mixing in a letter of another checked script fails the test.
  if (is_burmese_language_name(locale.language_from)) return facts.myanmar && !facts.ascii_letter && !facts.thai;
  if (is_thai_language_name(locale.language_from)) return facts.thai && !facts.ascii_letter && !facts.myanmar;
  // A source that is neither Burmese, Thai nor Latin-script always yields false.
  return language_uses_latin_script(locale.language_from) && facts.ascii_letter && !facts.myanmar && !facts.thai;
}

bool locale_scripts_differ(const WorldLocale& locale) {
  const LanguageScript from = script_of_language(locale.language_from);
  const LanguageScript to = script_of_language(locale.language_to);
  // English to German gives false and English to Burmese gives true. When either language is
  // unknown, the names are compared trimmed and lower-cased.
  if (from != LanguageScript::unknown && to != LanguageScript::unknown) return from != to;
  return core::to_lower_full(core::trim_white_space(locale.language_from)) !=
         core::to_lower_full(core::trim_white_space(locale.language_to));
}

}  // namespace talmosk::world_pass
