// The language pair of a World Bible pass and the script tests its checks
// share.
//
// Every pass step resolves its WorldLocale afresh from its request; only the
// resolution touches the disk (the project's `project.json`, read through the
// path guard on each call, never cached, so a change of the project's
// languages is seen by the next step). The tests read nothing but their
// arguments. Nothing here fails; every function may run on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace talmosk::world_pass {

struct WorldLocale {
  std::string language_from;          // trimmed, never empty ("English" by default)
  std::string language_to;            // trimmed, never empty ("Burmese" by default)
  std::string source_language_label;  // equal to language_from
  std::string target_language_label;  // "Thai", "Burmese", "German", "English" or language_to itself
  std::optional<std::string> locale_pair_id;
};

// The names come from exactly one place: the project's `project.json`
// (`language_from`, `language_to`) whenever `projectPath` is a non-blank
// string, even when that file is missing or the path is refused by the guard;
// else `worldLocale` when the request has that member (of any type); else
// `settings`. The pair id is `worldLocale.localePairId`, else
// `settings.localePairId` (each a string, taken unchanged), else the profile
// of the resolved pair.
WorldLocale resolve_world_locale(const core::Json& request);

// The locale's three members that results report: {languageFrom,
// languageTo, localePairId (null when none)}.
core::Json world_locale_to_json(const WorldLocale& locale);

// Whether proposals must carry their target side when stored as pending:
// false when the flag is given as false or both languages are the same
// (trimmed, lower-cased); else whether a non-blank translated text is given.
bool locale_requires_target_at_pending(const WorldLocale& locale, const std::optional<std::string>& translated_text,
                                       std::optional<bool> require_target_at_pending);

// English: true; Burmese or Thai: false; else whether the name holds an
// ASCII letter.
bool language_uses_latin_script(std::string_view language_name);

// Whether the trimmed, non-blank text holds a letter of the target script
// (Myanmar, Thai, any character for a non-Latin target, else an ASCII letter).
bool text_has_target_script_letter(std::string_view text, const WorldLocale& locale);

// Whether the trimmed, non-blank text is written in the source script only.
bool text_matches_source_script(std::string_view text, const WorldLocale& locale);

// Whether the pair's two languages are written in different scripts, so that
// a target text in the source script is a leak. English and German share the
// Latin script, Burmese and Thai have their own; a language outside those four
// counts as sharing a script only with itself (same name, trimmed, any case).
bool locale_scripts_differ(const WorldLocale& locale);

}  // namespace talmosk::world_pass
