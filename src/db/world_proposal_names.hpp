// The name form in which world extraction proposals are compared: the same
// thing named "The Queen's Guard", "Queen’s Guards" or "the queens guard"
// by one chapter's extractions is one proposal. The store skips a proposal
// whose duplicate key an open row of the project already has; the repair
// matches a re-extracted proposal to the one it repairs by the same form.
//
// Pure functions of their arguments; any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/json.hpp"

namespace talmosk::db {

// "'s" and "’s" become a blank (before lower-casing, so "'S" stays), the
// text is lower-cased, split into runs of alphanumeric characters (Unicode
// Alphabetic, which holds the vowel signs of Burmese and Thai, or a Number),
// the words "the", "an" and "a" dropped, each word stemmed, joined by single
// blanks. No words give "".
std::string normalize_world_entry_name(std::string_view name);

// The light English stem of one lower-cased word (lengths in UTF-8 bytes):
// up to 4 bytes unchanged; "ies" to "y"; "ves" to "f"; from 6 bytes
// "ches", "shes", "sses", "xes", "zes" lose "es"; a final "s" (not "ss") goes;
// from 6 bytes "ing" goes, then "ed" goes, each followed by undoubling.
std::string stem_name_word(std::string_view word);

// Drops the last character when it repeats the one before and is a
// consonant letter "b" to "z" ("y" included).
std::string undouble_final_consonant(std::string_view stem);

// "<chapterId>::<normalised name>", the name from the entry's
// `canonicalName` when present (else `name`, else `naming.sourceForms[0]`),
// "" when that member is not a string. Ends in "::" exactly when the
// proposal has no name.
std::string world_proposal_dedupe_key(const core::Json& proposal);

}  // namespace talmosk::db
