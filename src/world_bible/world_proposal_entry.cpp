/*
 * Turns a proposal into the World Bible entry it would write. resolve_world_proposal_entry chooses
 * the path by `targetEntryId`: without one, build_world_entry_from_proposal normalises the
 * proposed entry; with one, the stored entry of that id is found in the bible and
 * patch_stored_entry merges the proposal's `entry` over it. Both paths end in confirm_world_entry,
 * whose errors are passed out unchanged. The helpers read loosely typed JSON into fixed shapes:
 * missing members and members of the wrong type become empty strings, empty arrays or false.
 * Nothing is shared between calls.
 */
#include "world_bible/world_proposal_entry.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "core/unicode.hpp"
#include "core/uuid.hpp"
#include "world_bible/world_entry_rules.hpp"

namespace talmosk::world_bible {
namespace {

using core::Json;

// Returned both when a proposal has no `entry` to build from and when it has none to patch with.
constexpr std::string_view kEntryMissing = "World proposal entry is missing.";

// Null when the entry has no `naming` member or that member lacks `key`; callers treat null as
// absent.
const Json* naming_member(const Json& entry, std::string_view key) {
  const Json* naming = core::find_key(entry, "naming");
  return naming != nullptr ? core::find_key(*naming, key) : nullptr;
}

// The non-blank strings of an array, trimmed, in order.
Json trimmed_list(const Json* array) {
  Json list = Json::array();
  if (array == nullptr || !array->is_array()) return list;
  for (const Json& element : *array) {
    // Non-strings are skipped without error, and strings that trim to nothing are dropped: ["  Ana
    // ", 3, "  "] gives ["Ana"].
    if (!element.is_string()) continue;
    std::string text = core::trimmed_text(element.get_ref<const std::string&>());
    if (!text.empty()) list.push_back(std::move(text));
  }
  return list;
}

// Every string of an array, unchanged, in order.
Json verbatim_list(const Json* array) {
  Json list = Json::array();
  if (array == nullptr || !array->is_array()) return list;
  for (const Json& element : *array) {
    // Unlike trimmed_list, blank strings are kept as given: ["", " x"] stays ["", " x"].
    if (element.is_string()) list.push_back(element);
  }
  return list;
}

// None when the key yields no string, or a string of white space only; otherwise the trimmed text.
std::optional<std::string> non_blank_trimmed(const Json& value, std::string_view key) {
  const auto text = core::string_at(value, key);
  if (!text) return std::nullopt;
  std::string trimmed = core::trimmed_text(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::string string_or_empty(const Json* value) {
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

Json build_naming(const Json& entry, const Json& source_forms, const std::string& name) {
  const Json* strict = naming_member(entry, "strict");
  // With no usable source form, the chosen name becomes the only one: a `canonicalName` of "Ana"
  // with no `naming` gives ["Ana"]. `strict` is true only for a JSON boolean true; "yes" gives
  // false.
  return Json{{"sourceForms", source_forms.empty() ? Json::array({name}) : source_forms},
              {"targetForms", verbatim_list(naming_member(entry, "targetForms"))},
              {"strict", strict != nullptr && strict->is_boolean() ? strict->get<bool>() : false},
              {"firstMentionRule", string_or_empty(naming_member(entry, "firstMentionRule"))},
              {"notes", string_or_empty(naming_member(entry, "notes"))}};
}

// The rebuilt `content`, or none when the given one stays as it was.
std::optional<Json> build_content(const Json& entry, const std::string& description) {
  // Only an object counts as a target; a string or array at `content.target` is dropped from the
  // rebuilt content.
  const Json* target = core::find_key_path(entry, "/content/target");
  const bool has_target = target != nullptr && target->is_object();
  // When none comes back, the caller leaves in place whatever `content` the copied entry already
  // had.
  if (description.empty() && !has_target) return std::nullopt;
  Json content = Json::object();
  // The source side is written only with a non-empty description, so a content rebuilt for a
  // target alone carries no `source` member.
  if (!description.empty()) {
    content["source"] = Json{{"description", description},
                             {"summary", string_or_empty(core::find_key_path(entry, "/content/source/summary"))}};
  }
  if (has_target) {
    content["target"] = Json{{"description", string_or_empty(core::find_key(*target, "description"))},
                             {"summary", string_or_empty(core::find_key(*target, "summary"))}};
  }
  return content;
}

// `base` with each member of `patch` set over it; members that are objects on
// both sides are merged the same way, one level deeper at most `depth` times.
Json merge_members(Json base, const Json& patch, int depth) {
  // A patch value that is not an object replaces the base outright, so a `content` of "x" replaces
  // the stored object.
  if (!patch.is_object()) return patch;
  if (!base.is_object()) base = Json::object();
  for (const auto& [key, value] : patch.items()) {
    // The caller passes depth 1, so `content.source` and `content.target` are merged member by
    // member and anything deeper is replaced. Stored {source:{description:"A",summary:"S"}} with
    // patch {target:{description:"T"}} keeps the source and adds the target.
    if (depth > 0 && value.is_object() && base.contains(key) && base[key].is_object()) {
      base[key] = merge_members(std::move(base[key]), value, depth - 1);
    } else {
      base[key] = value;
    }
  }
  return base;
}

// A stored `naming` that is not an object restarts from {}; only when the key is missing is a
// default built around the stored `canonicalName`.
Json naming_base(const Json& stored) {
  const Json* naming = core::find_key(stored, "naming");
  if (naming != nullptr) return naming->is_object() ? *naming : Json::object();
  return Json{{"sourceForms", Json::array({string_or_empty(core::find_key(stored, "canonicalName"))})},
              {"targetForms", Json::array()},
              {"strict", false},
              {"firstMentionRule", ""},
              {"notes", ""}};
}

// The patch's name: `canonicalName` when present (else `name`), trimmed when a
// string; then the first source form; then the stored name as it is.
std::string patch_name(const Json& patch, const Json& source_forms, const Json& stored) {
  std::string name;
  // The first of the two keys that is present decides, even when it is not a string or is blank: a
  // `canonicalName` of 5 gives "" and `name` is never read, so the fallbacks below take over.
  for (const char* key : {"canonicalName", "name"}) {
    if (const Json* value = core::find_key(patch, key)) {
      name = value->is_string() ? core::trimmed_text(value->get_ref<const std::string&>()) : std::string();
      break;
    }
  }
  if (!name.empty()) return name;
  // trimmed_list keeps only non-empty strings, so the first form is always a string here.
  if (!source_forms.empty()) return source_forms.front().get<std::string>();
  return string_or_empty(core::find_key(stored, "canonicalName"));
}

core::Result<Json> patch_stored_entry(const Json& stored, const Json& proposal) {
  const Json* patch = core::find_key(proposal, "entry");
  if (patch == nullptr) return core::fail(std::string(kEntryMissing));
  if (!patch->is_object()) return core::fail("World patch must be an object.");
  // Computed once before merging so both the name choice and the final `naming.sourceForms` use
  // the trimmed forms.
  const Json source_forms = trimmed_list(naming_member(*patch, "sourceForms"));
  Json merged = stored;
  for (const auto& [key, value] : patch->items()) {
    // These keys are handled on their own below; a patch's `name` is never copied, so a stored
    // `name` survives.
    if (key == "id" || key == "name" || key == "canonicalName" || key == "content") continue;
    merged[key] = value;
  }
  if (const Json* content = core::find_key(*patch, "content")) {
    merged["content"] = merge_members(core::copy_key(stored, "content"), *content, 1);
  }
  // The id is put back from the stored entry, so a patch cannot rename the entry's identity.
  merged["id"] = stored.at("id");
  merged["canonicalName"] = patch_name(*patch, source_forms, stored);
  // Order matters: stored naming first, then the patch's naming members one level deep, then the
  // trimmed source forms. A patch form of " Ana " ends as "Ana"; when every patch form is blank,
  // the patch's raw array stays.
  Json naming = naming_base(stored);
  if (const Json* given = core::find_key(*patch, "naming"); given != nullptr && given->is_object()) {
    for (const auto& [key, value] : given->items()) naming[key] = value;
  }
  if (!source_forms.empty()) naming["sourceForms"] = source_forms;
  merged["naming"] = std::move(naming);
  // Defaults are added before the description is read so that the read sees a complete entry; an
  // empty read leaves the stored `description` as it was.
  merged = ensure_world_entry_defaults(std::move(merged));
  if (std::string description = read_world_entry_description(merged); !description.empty()) {
    merged["description"] = std::move(description);
  }
  return confirm_world_entry(std::move(merged));
}

}  // namespace

std::string make_world_entry_proposal_id(std::string_view name) {
  std::string slug;
  // Works per code point after full lower-casing, so a non-ASCII letter becomes "-": "  Élan Vital
  // " becomes "élan vital", then "-lan-vital", then "lan-vital".
  for (char32_t c : core::to_code_points(core::to_lower_full(core::trim_white_space(name)))) {
    const bool ascii_alnum = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
    slug.push_back(ascii_alnum ? static_cast<char>(c) : '-');
  }
  const auto first = slug.find_first_not_of('-');
  // An empty name, or one with no ASCII letter or digit, leaves only dashes and gets a random UUID
  // instead.
  if (first == std::string::npos) return core::new_uuid_v4();
  // Cuts from the first to the last non-dash character inclusive; inner runs such as "a--b" stay.
  return slug.substr(first, slug.find_last_not_of('-') - first + 1);
}

core::Result<Json> build_world_entry_from_proposal(const Json& entry) {
  if (!entry.is_object()) return core::fail("World proposal entry must be an object.");
  const Json source_forms = trimmed_list(naming_member(entry, "sourceForms"));
  std::optional<std::string> name;
  // The first trimmed source form outranks the top-level names: forms ["  ", " Ana "] give "Ana"
  // even with `canonicalName` "Anna".
  if (!source_forms.empty()) name = source_forms.front().get<std::string>();
  if (!name) name = non_blank_trimmed(entry, "canonicalName");
  if (!name) name = non_blank_trimmed(entry, "name");
  if (!name) return core::fail("World proposal entry needs naming.sourceForms[0], canonicalName, or name.");
  const std::string description = read_world_entry_description(entry);

  Json built = entry;
  // A given non-blank id is kept trimmed; otherwise the id is the slug of the chosen name.
  built["id"] = non_blank_trimmed(entry, "id").value_or(make_world_entry_proposal_id(*name));
  built["canonicalName"] = *name;
  built["type"] = map_world_entry_type(core::string_at(entry, "type").value_or("other"));
  built["aliases"] = verbatim_list(core::find_key(entry, "aliases"));
  built["constraints"] = verbatim_list(core::find_key(entry, "constraints"));
  built["description"] = description;
  built["confidence"] = normalize_world_entry_confidence(core::string_at(entry, "confidence"), "inferred");
  built["naming"] = build_naming(entry, source_forms, *name);
  if (auto content = build_content(entry, description)) built["content"] = std::move(*content);
  // A new entry always starts with no change records, whatever the proposal carried.
  built["changeRecords"] = Json::array();
  // Not confirmed here; resolve_world_proposal_entry confirms the built entry.
  return ensure_world_entry_defaults(std::move(built));
}

core::Result<Json> resolve_world_proposal_entry(const Json& bible, const Json& proposal) {
  // A missing or blank target, after trimming, means a new entry.
  const std::string target = core::trimmed_string_at(proposal, "targetEntryId");
  if (target.empty()) {
    const Json* entry = core::find_key(proposal, "entry");
    if (entry == nullptr) return core::fail(std::string(kEntryMissing));
    auto built = build_world_entry_from_proposal(*entry);
    if (!built) return built;
    return confirm_world_entry(std::move(*built));
  }
  const Json* entries = core::find_key(bible, "entries");
  if (entries != nullptr && entries->is_array()) {
    // The first stored entry whose string id equals the target wins; a bible without an `entries`
    // array finds nothing.
    for (const Json& stored : *entries) {
      const auto id = core::string_at(stored, "id");
      if (id && *id == target) return patch_stored_entry(stored, proposal);
    }
  }
  return core::fail("World patch target not found: " + target);
}

}  // namespace talmosk::world_bible
