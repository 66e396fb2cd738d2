/*
 * Builds the duplicate key for proposals: the chapter id, "::", and a normalized form of the
 * entry's name. Normalizing turns "'s" into a space, lowercases, splits on anything that is not a
 * letter or number, drops the words "the", "an" and "a", and reduces each remaining word with a
 * small suffix stemmer. For example, "The King's Riders" becomes "king rider".
 */
#include "db/world_proposal_names.hpp"

#include <array>
#include <vector>

#include "core/text_join.hpp"
#include "core/unicode.hpp"

namespace talmosk::db {
namespace {

using core::Json;

bool ends_with(std::string_view word, std::string_view suffix) { return word.ends_with(suffix); }

// `count` must not exceed the byte length; callers pass it only after ends_with has confirmed a
// suffix of that length.
std::string without(std::string_view word, std::size_t count) { return std::string(word.substr(0, word.size() - count)); }

// The word-building characters: the same class the World Bible matcher
// compares names by.
bool is_name_character(char32_t c) { return core::is_alphabetic(c) || core::char_class(c) == core::CharClass::Number; }

// Separators collapse and leading or trailing ones add no empty word: "  a--b " gives ["a", "b"].
std::vector<std::string> split_name_words(std::string_view lowered) {
  std::vector<std::string> words;
  std::u32string word;
  for (char32_t c : core::to_code_points(lowered)) {
    if (is_name_character(c)) {
      word.push_back(c);
    } else if (!word.empty()) {
      words.push_back(core::from_code_points(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(core::from_code_points(word));
  return words;
}

// The name member of a proposal's entry, as the duplicate key reads it.
std::string proposal_entry_name(const Json& entry) {
  // canonicalName wins over name, and a present non-string member yields "" without falling
  // through: {"canonicalName": 5, "name": "Ash"} gives "". Only a string first item of
  // naming.sourceForms is used.
  for (const char* key : {"canonicalName", "name"}) {
    if (const Json* value = core::find_key(entry, key)) return value->is_string() ? value->get<std::string>() : "";
  }
  const Json* naming = core::find_key(entry, "naming");
  const Json* forms = naming != nullptr ? core::find_key(*naming, "sourceForms") : nullptr;
  if (forms != nullptr && forms->is_array() && !forms->empty() && forms->front().is_string()) {
    return forms->front().get<std::string>();
  }
  return "";
}

}  // namespace

// Only ASCII b to z excluding vowels counts, so 'y' is a consonant: "stopp" gives "stop", while
// "seeing" minus "ing" stays "see".
std::string undouble_final_consonant(std::string_view stem) {
  const std::u32string points = core::to_code_points(stem);
  if (points.size() < 2) return std::string(stem);
  const char32_t last = points.back();
  const bool consonant = last >= U'b' && last <= U'z' && last != U'e' && last != U'i' && last != U'o' && last != U'u';
  if (!consonant || points[points.size() - 2] != last) return std::string(stem);
  return core::from_code_points(std::u32string_view(points).substr(0, points.size() - 1));
}

// Lengths count bytes, and words up to 4 bytes stay as they are ("dens"). "cities" gives "city",
// "churches" gives "church", "running" gives "run", and "glass" is kept.
std::string stem_name_word(std::string_view word) {
  const std::size_t n = word.size();
  if (n <= 4) return std::string(word);
  if (ends_with(word, "ies")) return without(word, 3) + "y";
  if (ends_with(word, "ves")) return without(word, 3) + "f";
  if (n >= 6) {
    for (std::string_view suffix : {"ches", "shes", "sses", "xes", "zes"}) {
      if (ends_with(word, suffix)) return without(word, 2);
    }
  }
  if (ends_with(word, "s") && !ends_with(word, "ss")) return without(word, 1);
  if (n >= 6 && ends_with(word, "ing")) return undouble_final_consonant(without(word, 3));
  if (ends_with(word, "ed")) return undouble_final_consonant(without(word, 2));
  return std::string(word);
}

std::string normalize_world_entry_name(std::string_view name) {
  std::string text = core::replace_all_text(core::replace_all_text(std::string(name), "'s", " "), "\u2019s", " ");
  std::string joined;
  for (const std::string& word : split_name_words(core::to_lower_full(text))) {
    if (word == "the" || word == "an" || word == "a") continue;
    if (!joined.empty()) joined.push_back(' ');
    joined += stem_name_word(word);
  }
  return joined;
}

std::string world_proposal_dedupe_key(const Json& proposal) {
  const std::string chapter_id = core::string_at(proposal, "chapterId").value_or("");
  const Json entry = core::copy_key(proposal, "entry");
  // A missing or non-string chapterId leaves the prefix empty, giving keys such as "::ash".
  return chapter_id + "::" + normalize_world_entry_name(proposal_entry_name(entry));
}

}  // namespace talmosk::db
