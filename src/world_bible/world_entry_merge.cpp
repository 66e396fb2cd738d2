#include "world_bible/world_entry_merge.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <utility>

#include "core/unicode.hpp"
#include "core/uuid.hpp"
#include "world_bible/world_bible_match.hpp"
#include "world_bible/world_entry_rules.hpp"

namespace talmosk::world_bible {
namespace {

using core::Json;

std::string id_text(const Json& entry) { return core::string_at(entry, "id").value_or(""); }

// The string elements of both arrays, once each, in ascending byte order.
Json sorted_union(const Json& stored, const Json& incoming, std::string_view key) {
  std::set<std::string> strings;
  for (const Json* entry : {&stored, &incoming}) {
    const Json* list = core::find_key(*entry, key);
    if (list == nullptr || !list->is_array()) continue;
    for (const Json& element : *list) {
      if (element.is_string()) strings.insert(element.get<std::string>());
    }
  }
  return Json(strings);
}

// The first stored element whose identity keys hold the incoming entry's
// normalised source identity.
const Json* find_name_match(const Json& entries, const Json& incoming) {
  return find_bible_entry_by_identity(entries, {read_bible_entry_source_identity(incoming)});
}

Json absorb_into(const Json& match, Json incoming) {
  std::string description = read_world_entry_description(incoming);
  if (description.empty()) description = read_world_entry_description(match);
  incoming["id"] = id_text(match);
  incoming["version"] = core::copy_key_or(match, "version", 1);
  for (const char* key : {"aliases", "constraints", "sourceRefs"}) incoming[key] = sorted_union(match, incoming, key);
  incoming["description"] = std::move(description);
  if (const auto first = core::string_at(match, "firstAppearance"); first && !core::is_blank(*first)) {
    incoming["firstAppearance"] = *first;
  }
  for (const char* key : {"naming", "content"}) {
    if (!incoming.contains(key) && match.contains(key)) incoming[key] = match.at(key);
  }
  return incoming;
}

// An entry as a change record holds it: its own fields without its history,
// which is the list the record sits in. A record that held the history nested
// it three levels deeper with every change of the entry, until the file grew
// past what can be opened.
Json without_history(const Json& entry) {
  Json fields = Json::object();
  for (const auto& [key, value] : entry.items()) {
    if (key != "changeRecords") fields.emplace(key, value);
  }
  return fields;
}

std::int64_t next_version(const Json* before, const Json& entry) {
  if (before == nullptr) return core::i64_at(entry, "version").value_or(1);
  const std::int64_t stored = core::i64_at(*before, "version").value_or(1);
  return stored == std::numeric_limits<std::int64_t>::max() ? stored : stored + 1;
}

}  // namespace

core::Result<WorldEntryMerge> merge_world_entry_into_bible(Json bible, Json entry, std::string_view reason,
                                                           std::string_view changed_at) {
  // The document is taken by value and changed in place: a World Bible of
  // thousands of entries is never copied to add one.
  if (!bible.is_object()) bible = Json::object();
  Json& entries = bible["entries"];
  if (!entries.is_array()) entries = Json::array();
  entry = entry.is_object() ? ensure_world_entry_defaults(std::move(entry)) : Json::object();
  if (const Json* match = find_name_match(entries, entry); match != nullptr && id_text(*match) != id_text(entry)) {
    entry = absorb_into(*match, std::move(entry));
  }
  const auto id = core::string_at(entry, "id");
  if (!id) return core::fail("World entry id is required.");

  const Json* before = nullptr;
  for (const Json& element : entries) {
    if (core::string_at(element, "id") == id) {
      before = &element;
      break;
    }
  }
  entry["version"] = next_version(before, entry);
  const std::string record_id = core::new_uuid_v4();
  const Json record{{"id", record_id},
                    {"entryId", *id},
                    {"changedAt", changed_at},
                    {"reason", reason},
                    {"before", before != nullptr ? without_history(*before) : Json::object()},
                    {"after", without_history(entry)},
                    {"affectedPromptScope", world_derived_state_names()},
                    {"recalculationStatus", "pending"}};
  if (Json& own = entry["changeRecords"]; own.is_array()) {
    own.push_back(record);
  } else {
    own = Json::array({record});
  }

  entries = remove_world_entries_with_id(std::move(entries), *id);
  entries.push_back(std::move(entry));
  Json& history = bible["changeRecords"];
  if (!history.is_array()) history = Json::array();
  history.push_back(record);
  return WorldEntryMerge{record_id, std::move(bible)};
}

}  // namespace talmosk::world_bible
