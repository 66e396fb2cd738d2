/*
 * Matches proposed world entries against existing World Bible entries in three tiers, tried in
 * order. The first tier is an exact targetEntryId. The second is a shared identity key: a name,
 * source forms or aliases, trimmed and lower-cased. The third is a near spelling of only the
 * letters and digits, within one or two byte edits. split_world_proposals_by_bible_match uses
 * these tiers to sort proposals into novel ones and skip records naming the matched entry. A
 * proposal that already targets an id is always kept as novel; a target that names an entry is
 * rewritten to that entry's id.
 */
#include "world_bible/world_bible_match.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "core/unicode.hpp"

namespace talmosk::world_bible {
namespace {

using core::Json;

// Keys whose compact form is shorter than this are never compared by
// spelling; from kLongNameBytes on, the allowed distance grows from one byte
// to two.
constexpr std::size_t kMinimumFuzzyBytes = 4;
// Example: "Aren" compacts to 4 bytes and allows 1 edit, "Kaelthorne" to 10 bytes and allows 2,
// while "Ash" has 3 bytes and is never compared.
constexpr std::size_t kLongNameBytes = 9;

std::string normalize_name(std::string_view text) { return core::to_lower_full(core::trim_white_space(text)); }

// Keys stay unique and in first-seen order; blank texts add nothing.
void add_key(std::vector<std::string>& keys, std::string_view text) {
  std::string key = normalize_name(text);
  if (key.empty() || std::find(keys.begin(), keys.end(), key) != keys.end()) return;
  keys.push_back(std::move(key));
}

void add_string_elements(std::vector<std::string>& keys, const Json* array) {
  if (array == nullptr || !array->is_array()) return;
  for (const Json& element : *array) {
    if (element.is_string()) add_key(keys, element.get_ref<const std::string&>());
  }
}

const Json* source_forms_of(const Json& value) {
  const Json* naming = core::find_key(value, "naming");
  return naming != nullptr ? core::find_key(*naming, "sourceForms") : nullptr;
}

bool is_wanted_key(std::string_view text, const std::vector<std::string>& wanted) {
  const std::string_view trimmed = core::trim_white_space(text);
  if (trimmed.empty()) return false;
  // Nearly every name is ASCII, whose normalised form is its ASCII lower
  // case: compared in place, with no lowered copy made for each name of
  // thousands of entries. The wanted keys are lower case already.
  if (core::is_ascii(trimmed)) {
    return std::any_of(wanted.begin(), wanted.end(),
                       [trimmed](const std::string& key) { return core::equals_ignoring_ascii_case(trimmed, key); });
  }
  // A non-ASCII name falls back to a full lower-case copy compared exactly against the wanted
  // keys.
  return std::find(wanted.begin(), wanted.end(), core::to_lower_full(trimmed)) != wanted.end();
}

// Whether one of the entry's identity keys is among `wanted` (normalised
// keys). The same keys as collect_world_entry_identity_keys, tested one by
// one without gathering them: a lookup walks every entry of the World Bible.
// The source identity needs no test of its own: it is the first source form
// or else the canonical name, both tested below.
bool holds_identity_key(const Json& entry, const std::vector<std::string>& wanted) {
  if (!entry.is_object()) return false;
  if (const Json* name = core::find_key(entry, "canonicalName"); name != nullptr && name->is_string()) {
    if (is_wanted_key(name->get_ref<const std::string&>(), wanted)) return true;
  }
  for (const Json* list : {source_forms_of(entry), core::find_key(entry, "aliases")}) {
    if (list == nullptr || !list->is_array()) continue;
    for (const Json& element : *list) {
      if (element.is_string() && is_wanted_key(element.get_ref<const std::string&>(), wanted)) return true;
    }
  }
  return false;
}

// The letters and numbers of a name, lower-cased; everything else dropped.
std::string compact_form(std::string_view name) {
  // Example: "  Mount Aren-2 " becomes "mountaren2", with the space and hyphen dropped.
  std::u32string kept;
  for (char32_t c : core::to_code_points(core::to_lower_full(core::trim_white_space(name)))) {
    if (core::is_alphabetic(c) || core::char_class(c) == core::CharClass::Number) kept.push_back(c);
  }
  return core::from_code_points(kept);
}

// Levenshtein distance over bytes, one row at a time.
std::size_t byte_edit_distance(std::string_view a, std::string_view b) {
  // Keeps one row of b.size()+1 cells; `diagonal` holds the previous row's value at j-1 before
  // that cell is overwritten. Example: "aren" against "arin" gives 1.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The names of an entry compared by spelling, in the order they are tried.
std::vector<std::string> spelling_candidates(const Json& entry) {
  // The source identity comes first, then the canonical name, then the source forms and aliases.
  // Duplicates and blanks are kept; blanks later fail as empty compact forms.
  std::vector<std::string> names{read_bible_entry_source_identity(entry), core::string_at(entry, "canonicalName").value_or("")};
  for (const Json* list : {source_forms_of(entry), core::find_key(entry, "aliases")}) {
    if (list == nullptr || !list->is_array()) continue;
    for (const Json& element : *list) {
      if (element.is_string()) names.push_back(element.get<std::string>());
    }
  }
  return names;
}

bool is_similar_spelling(const std::string& key_compact, std::size_t allowed, std::string_view candidate) {
  const std::string compact = compact_form(candidate);
  // Equal compact forms count as not similar, so names that differ only in spaces, punctuation or
  // case never match in this tier.
  if (compact.empty() || compact == key_compact) return false;
  // The length gap is a lower bound on the edit distance, so a gap over `allowed` rejects the
  // candidate without building the table.
  const std::size_t difference =
      compact.size() > key_compact.size() ? compact.size() - key_compact.size() : key_compact.size() - compact.size();
  if (difference > allowed) return false;
  return byte_edit_distance(key_compact, compact) <= allowed;
}

const Json& entries_of(const Json& bible) {
  // The static empty array gives a reference that outlives the call when the document has no
  // entries array.
  static const Json kNoEntries = Json::array();
  const Json* entries = core::find_key(bible, "entries");
  return entries != nullptr && entries->is_array() ? *entries : kNoEntries;
}

const Json* entry_with_id(const Json& entries, std::string_view id) {
  for (const Json& entry : entries) {
    if (core::string_at(entry, "id") == id) return &entry;
  }
  return nullptr;
}

std::optional<WorldBibleMatch> match_by_target_id(const Json& entries, const Json& proposal) {
  // The target is trimmed; a blank or absent target means no id match.
  const std::string target(core::trim_white_space(core::string_at(proposal, "targetEntryId").value_or("")));
  if (target.empty()) return std::nullopt;
  const Json* entry = entry_with_id(entries, target);
  if (entry == nullptr) return std::nullopt;
  return WorldBibleMatch{*entry, read_bible_entry_source_identity(*entry), WorldBibleMatchKind::Id};
}

std::optional<WorldBibleMatch> match_by_identity(const Json& entries, const std::vector<std::string>& keys) {
  const Json* entry = find_bible_entry_by_identity(entries, keys);
  if (entry == nullptr) return std::nullopt;
  // The name shown is the first proposal key the entry also carries by the
  // proposal rule; an entry known only by its source identity still names
  // the key that found it.
  const std::vector<std::string> by_proposal_rule = collect_world_proposal_identity_keys(*entry);
  const std::vector<std::string> identity = collect_world_entry_identity_keys(*entry);
  std::string matched;
  // The proposal-rule keys are tried first, then the entry's identity keys; in each, the
  // proposal's key order decides which key is named.
  for (const auto* names : {&by_proposal_rule, &identity}) {
    auto found = std::find_if(keys.begin(), keys.end(), [names](const std::string& key) {
      return std::find(names->begin(), names->end(), key) != names->end();
    });
    if (found != keys.end()) {
      matched = *found;
      break;
    }
  }
  return WorldBibleMatch{*entry, std::move(matched), WorldBibleMatchKind::Exact};
}

std::optional<WorldBibleMatch> match_by_spelling(const Json& entries, const std::vector<std::string>& keys) {
  // Keys are tried in order, and for each key the entries in document order. The first candidate
  // within reach wins, not the closest one.
  for (const std::string& key : keys) {
    const std::string key_compact = compact_form(key);
    if (key_compact.size() < kMinimumFuzzyBytes) continue;
    const std::size_t allowed = key_compact.size() < kLongNameBytes ? 1 : 2;
    for (const Json& entry : entries) {
      if (!entry.is_object()) continue;
      for (const std::string& candidate : spelling_candidates(entry)) {
        if (is_similar_spelling(key_compact, allowed, candidate)) {
          return WorldBibleMatch{entry, key, WorldBibleMatchKind::Fuzzy};
        }
      }
    }
  }
  return std::nullopt;
}

Json skip_record(const WorldBibleMatch& match) {
  return Json{{"matchedName", match.matched_name},
              {"entryId", core::copy_key(match.entry, "id")},
              {"matchKind", world_bible_match_kind_name(match.kind)}};
}

}  // namespace

std::string read_bible_entry_source_identity(const Json& entry) {
  const Json* forms = source_forms_of(entry);
  // The first source form counts only when it is a non-blank string. Otherwise the trimmed
  // canonical name is used, and failing that the empty string.
  if (forms != nullptr && forms->is_array() && !forms->empty()) {
    const Json& first = forms->front();
    if (first.is_string() && !core::is_blank(first.get_ref<const std::string&>())) {
      return std::string(core::trim_white_space(first.get_ref<const std::string&>()));
    }
  }
  if (auto name = core::string_at(entry, "canonicalName")) return std::string(core::trim_white_space(*name));
  return {};
}

std::vector<std::string> collect_world_entry_identity_keys(const Json& entry) {
  std::vector<std::string> keys;
  if (!entry.is_object()) return keys;
  add_key(keys, read_bible_entry_source_identity(entry));
  if (auto name = core::string_at(entry, "canonicalName")) add_key(keys, *name);
  add_string_elements(keys, source_forms_of(entry));
  add_string_elements(keys, core::find_key(entry, "aliases"));
  return keys;
}

std::vector<std::string> collect_world_proposal_identity_keys(const Json& proposal) {
  std::vector<std::string> keys;
  if (!proposal.is_object()) return keys;
  // A present canonicalName wins over name even when it is not a string, and in that case no name
  // key is added.
  const Json* name = proposal.contains("canonicalName") ? core::find_key(proposal, "canonicalName")
                                                        : core::find_key(proposal, "name");
  if (name != nullptr && name->is_string()) add_key(keys, name->get_ref<const std::string&>());
  add_string_elements(keys, source_forms_of(proposal));
  add_string_elements(keys, core::find_key(proposal, "aliases"));
  return keys;
}

const Json* find_bible_entry_by_identity(const Json& entries, const std::vector<std::string>& names) {
  std::vector<std::string> wanted;
  for (const std::string& name : names) {
    std::string normalized = normalize_name(name);
    if (!normalized.empty()) wanted.push_back(std::move(normalized));
  }
  // Blank names are dropped first; when nothing is left, no entry is scanned.
  if (wanted.empty() || !entries.is_array()) return nullptr;
  for (const Json& entry : entries) {
    if (holds_identity_key(entry, wanted)) return &entry;
  }
  return nullptr;
}

std::string_view world_bible_match_kind_name(WorldBibleMatchKind kind) {
  switch (kind) {
    case WorldBibleMatchKind::Id:
      return "id";
    case WorldBibleMatchKind::Exact:
      return "exact";
    case WorldBibleMatchKind::Fuzzy:
      return "fuzzy";
  }
  // Reached only for a value outside the enum's three cases.
  return "exact";
}

std::optional<WorldBibleMatch> match_world_proposal_to_bible(const Json& bible, const Json& proposal) {
  const Json& entries = entries_of(bible);
  if (auto by_id = match_by_target_id(entries, proposal)) return by_id;
  const std::vector<std::string> keys = collect_world_proposal_identity_keys(proposal);
  if (auto exact = match_by_identity(entries, keys)) return exact;
  return match_by_spelling(entries, keys);
}

Json split_world_proposals_by_bible_match(const Json& proposals, const Json& bible) {
  Json novel = Json::array();
  Json skipped = Json::array();
  const Json& entries = entries_of(bible);
  const Json no_proposals = Json::array();
  for (const Json& proposal : proposals.is_array() ? proposals : no_proposals) {
    const std::optional<std::string> target_id = core::string_at(proposal, "targetEntryId");
    const std::string target(core::trim_white_space(target_id.value_or("")));
    // A proposal with a non-blank target is always kept as novel and never matched by name or
    // spelling.
    if (!target.empty()) {
      Json kept = proposal;
      // When the target is no entry's id but names an entry, it becomes that entry's id. Example:
      // a target "Aren" with an entry {id:"e7", canonicalName:"aren"} becomes "e7". A named entry
      // without a string id keeps the old target.
      if (entry_with_id(entries, target) == nullptr) {
        if (const Json* named = find_bible_entry_by_identity(entries, {target})) {
          kept["targetEntryId"] = core::string_at(*named, "id").value_or(target);
        }
      }
      novel.push_back(std::move(kept));
      continue;
    }
    const Json* entry = core::find_key(proposal, "entry");
    // A missing or non-object entry becomes an empty probe, which yields no keys and so stays
    // novel.
    Json probe = entry != nullptr && entry->is_object() ? *entry : Json::object();
    // Here the target can only be blank text, which match_by_target_id trims to nothing.
    if (target_id) probe["targetEntryId"] = *target_id;
    if (auto match = match_world_proposal_to_bible(bible, probe)) {
      skipped.push_back(skip_record(*match));
    } else {
      novel.push_back(proposal);
    }
  }
  return Json{{"novel", std::move(novel)}, {"skippedWorld", std::move(skipped)}};
}

}  // namespace talmosk::world_bible
