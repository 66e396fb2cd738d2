// Telling usable target names from draft noise, and picking the usable ones
// out of a proposed list.
//
// Target forms that come from a chapter draft or a model are often sentence
// fragments; every World Bible pass asks the one heuristic here. Lengths are
// counted in characters (Unicode scalar values). The entry type is `type`
// when it is a string, else "other"; "term", "other", "artifact" and
// "language" are the lenient naming types, every other type is strict. Pure
// functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace talmosk::world_pass {

// The entry's `type` when it is a string, else "other".
std::string entry_type_of(const core::Json& entry);

// A sentence mark (. ! ? U+3002 U+104A U+104B), or white space with 4 words
// or more; an empty text counts as prose.
bool text_looks_like_prose(std::string_view text);

// The length in characters of the longest word of the source forms.
std::size_t longest_source_word_chars(const std::vector<std::string>& source_forms);

// The longest word clamped to 12..28 (lenient) or 14..36 (strict), and never
// below the longest whole source form.
std::size_t target_form_max_chars(std::string_view entry_type, const std::vector<std::string>& source_forms);

// The longest word clamped to 4..12 (lenient) or 2..8 (strict).
std::size_t target_form_min_chars(std::string_view entry_type, const std::vector<std::string>& source_forms);

// Whether the target forms look like fragments of prose rather than names:
// too many forms, a prose form, a form over the long limit, or forms that
// are all (lenient) or partly (strict names of several words) too short. A
// form that repeats one of the source forms is never noise by its length or
// its punctuation; only the number of forms can make it so.
bool target_forms_look_noisy(const core::Json& entry, const std::vector<std::string>& source_forms,
                             const std::vector<std::string>& target_forms);

// The usable forms of `proposed`: trimmed, blanks and the entry's own target
// forms dropped (unless `entry_has_no_target_forms`), not prose and within
// the length limits unless they repeat a reference form, at most 1 (lenient) or 2 (strict); empty when nothing is
// left or what is left still looks noisy. An empty `reference_forms` means
// the entry's own source forms.
std::vector<std::string> select_fill_target_forms(const core::Json& entry, const std::vector<std::string>& proposed,
                                                  std::vector<std::string> reference_forms,
                                                  bool entry_has_no_target_forms);

}  // namespace talmosk::world_pass
