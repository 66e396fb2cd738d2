/*
 * Reads names and prose out of loosely shaped entry JSON and rebuilds an entry into the shape the
 * passes use. The name collectors share add_distinct_names, which deduplicates through the
 * lower-case key set the caller passes in. Because of that, a list read earlier in
 * collect_entry_source_forms shadows the same name in later lists. normalize_pass_world_entry
 * reads the identity and description before it changes the entry, so both come from the input as
 * given. The slug keeps only ASCII letters and digits and falls back to random UUID text.
 */
#include "world_pass/entry.hpp"

#include <unordered_set>

#include "core/unicode.hpp"
#include "core/uuid.hpp"
#include "world_bible/world_bible_match.hpp"

namespace talmosk::world_pass {
namespace {

using core::Json;

// Looks up `naming`, then `key` inside whatever it found; null when `naming` is absent.
const Json* naming_member(const Json& entry, std::string_view key) {
  const Json* naming = core::find_key(entry, "naming");
  return naming ? core::find_key(*naming, key) : nullptr;
}

// Appends the trimmed, non-blank strings of `values` whose name key is new.
void add_distinct_names(const Json* values, std::vector<std::string>& names, std::unordered_set<std::string>& keys) {
  if (values == nullptr) return;
  const auto add = [&](const Json& value) {
    if (!value.is_string()) return;
    std::string name = core::trimmed_text(value.get_ref<const std::string&>());
    // The key set is the only record of what was seen, so " Ana " then "ANA" keeps just "Ana"; a
    // blank string adds nothing and claims no key.
    if (name.empty() || !keys.insert(core::to_lower_full(name)).second) return;
    names.push_back(std::move(name));
  };
  // A value that is not an array, such as a string `canonicalName`, counts as one candidate.
  if (values->is_array()) {
    for (const Json& value : *values) add(value);
  } else {
    add(*values);
  }
}

// Takes a code point, so a non-ASCII letter such as 'é' fails the test and acts as a separator in
// the slug.
bool is_ascii_alnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string read_entry_source_description(const Json& entry) {
  if (const Json* described = core::find_key_path(entry, "/content/source")) {
    const auto text = core::string_at(*described, "description");
    if (text && !core::is_blank(*text)) return core::trimmed_text(*text);
  }
  return core::trimmed_string_at(entry, "description");
}

std::string read_entry_target_description(const Json& entry) {
  const Json* target = core::find_key_path(entry, "/content/target");
  return target ? core::trimmed_string_at(*target, "description") : std::string();
}

std::vector<std::string> collect_entry_source_forms(const Json& entry) {
  std::vector<std::string> names;
  std::unordered_set<std::string> keys;
  const Json* forms = naming_member(entry, "sourceForms");
  // A `sourceForms` or `aliases` member that is not an array is ignored; `canonicalName` is passed
  // directly so a single string counts.
  add_distinct_names(forms && forms->is_array() ? forms : nullptr, names, keys);
  add_distinct_names(core::find_key(entry, "canonicalName"), names, keys);
  const Json* aliases = core::find_key(entry, "aliases");
  add_distinct_names(aliases && aliases->is_array() ? aliases : nullptr, names, keys);
  return names;
}

std::vector<std::string> collect_entry_target_forms(const Json& entry) {
  std::vector<std::string> names;
  std::unordered_set<std::string> keys;
  const Json* forms = naming_member(entry, "targetForms");
  add_distinct_names(forms && forms->is_array() ? forms : nullptr, names, keys);
  return names;
}

Json normalize_pass_world_entry(Json entry) {
  std::string name = world_bible::read_bible_entry_source_identity(entry);
  if (name.empty()) {
    const auto canonical = core::string_at(entry, "canonicalName");
    // A `canonicalName` that trims to empty stays empty; "Untitled" is used only when
    // `canonicalName` is missing or not a string.
    name = canonical ? core::trimmed_text(*canonical) : "Untitled";
  }
  const std::string description = read_entry_source_description(entry);
  if (!entry.is_object()) entry = Json::object();
  entry["canonicalName"] = name;
  if (!entry.contains("naming")) entry["naming"] = Json::object();
  // A `naming` member of another type is left as it is, with no forms or `strict` added.
  if (Json& naming = entry["naming"]; naming.is_object()) {
    Json forms = Json::array();
    if (const Json* old = core::find_key(naming, "sourceForms"); old && old->is_array()) {
      for (const Json& form : *old) {
        if (form.is_string() && !core::is_blank(form.get_ref<const std::string&>())) {
          forms.push_back(core::trimmed_text(form.get_ref<const std::string&>()));
        }
      }
    }
    // For example, `sourceForms` ["  ", 3] keeps nothing, so it becomes [name].
    if (forms.empty()) forms.push_back(name);
    naming["sourceForms"] = std::move(forms);
    if (!naming.contains("targetForms")) naming["targetForms"] = Json::array();
    if (!naming.contains("strict")) naming["strict"] = false;
  }
  if (!description.empty()) {
    if (!entry.contains("content")) entry["content"] = Json::object();
    if (Json& content = entry["content"]; content.is_object()) {
      if (!content.contains("source")) content["source"] = Json::object();
      // An existing `content.source.description`, even a blank one, is never overwritten; the
      // top-level text is copied only where that member is absent.
      if (Json& source = content["source"]; source.is_object() && !source.contains("description")) {
        source["description"] = description;
      }
    }
  }
  return entry;
}

std::string make_world_entry_slug_id(std::string_view name, const std::set<std::string, std::less<>>& taken) {
  std::string slug;
  bool previous_alnum = false;
  // Trimmed first, so outer white space never becomes a leading or trailing dash.
  for (const char32_t c : core::to_code_points(core::to_lower_full(core::trim_white_space(name)))) {
    if (is_ascii_alnum(c)) {
      slug += static_cast<char>(c);
      previous_alnum = true;
    } else {
      if (previous_alnum) slug += '-';
      previous_alnum = false;
    }
  }
  if (!slug.empty() && slug.back() == '-') slug.pop_back();
  if (slug.empty()) slug = core::new_uuid_v4();
  // Only one suffix is drawn, and the suffixed id is returned without being checked against
  // `taken` again.
  if (taken.contains(slug)) return slug + "-" + core::new_uuid_v4().substr(0, 8);
  return slug;
}

}  // namespace talmosk::world_pass
