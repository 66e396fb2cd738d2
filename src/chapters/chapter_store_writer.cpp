#include "chapters/chapter_store_writer.hpp"

#include "chapters/chapter_body_fields.hpp"
#include "chapters/chapter_storage_params.hpp"
#include "chapters/chapter_storage_state.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/hash.hpp"
#include "project_host/chapters/chapter_store.hpp"
#include "project_host/guard/path_guard.hpp"

namespace talmosk::chapters {
namespace {

namespace ph = project_host;
using core::Json;

// What a member name means to an entry. Every save of a long book asks it
// for each member of each row and entry, so it looks at the length first and
// then compares as many bytes as the name it may be (a compare of a length
// known when compiling, done inline rather than by a library call).
enum class EntryField {
  Other, Id, Title, CreatedAt, CreatedAtOfRow, Grouping, Content, BodyText, BodyFlag, BaseHashes, BaseEntry
};

template <std::size_t N>
bool store_key_is(std::string_view key, const char (&name)[N]) {
  return std::memcmp(key.data(), name, N - 1) == 0;  // key.size() == N - 1, as the caller's switch found
}

EntryField entry_field_of(std::string_view key) {
  switch (key.size()) {
    case 2: return store_key_is(key, "id") ? EntryField::Id : EntryField::Other;
    case 5:
      if (store_key_is(key, "title")) return EntryField::Title;
      return store_key_is(key, "arcId") ? EntryField::Grouping : EntryField::Other;
    case 6: return store_key_is(key, "bookId") ? EntryField::Grouping : EntryField::Other;
    case 7: return store_key_is(key, "content") ? EntryField::Content : EntryField::Other;
    case 8:
      if (store_key_is(key, "original")) return EntryField::BodyText;
      return store_key_is(key, "volumeId") ? EntryField::Grouping : EntryField::Other;
    case 9:
      if (store_key_is(key, "createdAt")) return EntryField::CreatedAt;
      if (store_key_is(key, "baseEntry")) return EntryField::BaseEntry;
      return store_key_is(key, "hasSource") ? EntryField::BodyFlag : EntryField::Other;
    case 10:
      if (store_key_is(key, "translated")) return EntryField::BodyText;
      if (store_key_is(key, "baseHashes")) return EntryField::BaseHashes;
      return store_key_is(key, "created_at") ? EntryField::CreatedAtOfRow : EntryField::Other;
    case 13: return store_key_is(key, "hasTranslated") ? EntryField::BodyFlag : EntryField::Other;
    default: return EntryField::Other;
  }
}

// Members that a row states for itself; every other member of a row or of a
// previous entry is carried along in the entry as it is.
bool is_chapter_field(std::string_view key) { return entry_field_of(key) != EntryField::Other; }

// Members copied from the row when present and not null.
constexpr std::array<std::string_view, 3> kGroupingKeys{"bookId", "arcId", "volumeId"};

void copy_other_members(const Json& from, Json& entry) {
  if (!from.is_object()) return;
  for (const auto& [key, value] : from.items()) {
    if (!is_chapter_field(key)) entry[key] = value;
  }
}

const Json* content_of(const Json* entry) {
  if (entry == nullptr) return nullptr;
  const Json* content = core::find_key(*entry, "content");
  return content != nullptr && content->is_object() ? content : nullptr;
}

struct StorePlan {
  std::optional<Json> index;                // the new index, when it differs from the one in force
  std::size_t chapter_count = 0;
  std::vector<ph::ProjectFileWrite> writes;
  std::vector<std::string> removals;        // body files to back up and remove after the batch
  std::set<std::string, std::less<>> kept;  // body files the new index uses
};

// The hash a row names for one body's text as it was before the row's edit
// (`baseHashes.<source|translated>`), when it names one.
const std::string* base_hash_of(const Json& row, const ChapterBodyFields& kind) {
  const Json* hashes = core::find_key(row, kBaseHashesKey);
  if (hashes == nullptr || !hashes->is_object()) return nullptr;
  const Json* hash = core::find_key(*hashes, kind.content_key);
  return hash != nullptr && hash->is_string() ? &hash->get_ref<const std::string&>() : nullptr;
}

// A body whose stored text is neither the one the row was edited from nor
// already the row's new text was saved by someone else since the row's
// client read it: writing over it would silently undo that save.
core::Result<void> check_unchanged_since_base(const Json& row, const std::string& id, const std::string& stored,
                                              const std::string& text, const std::string* base) {
  if (base == nullptr || stored == text || core::sha256_hex(stored) == *base) return {};
  const std::string title = core::string_at(row, "title").value_or("");
  return core::fail(changed_elsewhere_error(title.empty() ? id : title));
}

// Decides one body of one row and states it in the entry's `content`.
core::Result<void> plan_body(std::string_view project_path, const Json& row, const std::string& id,
                             const Json* previous, const ChapterBodyFields& kind, Json& content, StorePlan& plan) {
  const std::string default_path = ph::chapter_body_relative_path(id, nullptr, kind.body);
  const std::string text = core::string_at(row, kind.text_key).value_or("");
  const Json* previous_content = content_of(previous);
  const std::string location = ph::chapter_body_relative_path(id, previous_content, kind.body);
  const bool catalog_body = text.empty() && core::bool_at(row, kind.flag_key).has_value();
  if (const std::string* base = base_hash_of(row, kind); base != nullptr && !catalog_body) {
    const std::string stored = ph::read_chapter_body_file(project_path, id, previous_content, kind.body, true);
    if (auto unchanged = check_unchanged_since_base(row, id, stored, text, base); !unchanged) return unchanged;
  }
  if (!text.empty()) {
    auto current = ph::resolve_project_path_text(project_path, default_path);
    if (!current || *current != text) plan.writes.push_back({default_path, text, false});
    content[std::string(kind.content_key)] = Json{{"path", default_path}};
    plan.kept.insert(default_path);
    return {};
  }
  if (catalog_body) {
    const Json* kept = previous_content ? core::find_key(*previous_content, kind.content_key) : nullptr;
    content[std::string(kind.content_key)] = kept ? *kept : Json{{"path", default_path}};
    plan.kept.insert(location);
    return {};
  }
  plan.removals.push_back(location);
  content[std::string(kind.content_key)] = Json{{"path", default_path}};
  return {};
}

// A member of an object that holds a value (absent and null alike are none).
const Json* held_member(const Json* object, std::string_view key) {
  const Json* value = object != nullptr ? core::find_key(*object, key) : nullptr;
  return value != nullptr && !value->is_null() ? value : nullptr;
}

bool same_member(const Json* a, const Json* b) { return a == nullptr || b == nullptr ? a == b : *a == *b; }

// A stored index field as the readers hand it out: a missing or non-text
// title reads as the untitled one.
const Json* stored_index_field(const Json* entry, std::string_view key) {
  static const Json kUntitled = std::string(ph::kUntitledChapter);
  const Json* stored = held_member(entry, key);
  if (key == "title" && (stored == nullptr || !stored->is_string())) return &kUntitled;
  return stored;
}

// An index field the row changes whose stored value is neither the one the
// row was read with (`baseEntry`) nor already the row's was changed by
// another save since: the body rule, for titles and groupings. The stored
// value is the one the readers hand out, which is what the sender read.
core::Result<void> check_fields_unchanged_since_base(const Json& row, const std::string& id, const Json* previous,
                                                     const Json& entry) {
  const Json* base = core::find_key(row, kBaseEntryKey);
  if (base == nullptr || !base->is_object()) return {};
  for (std::string_view key : kBaseCheckedFields) {
    const Json* stored = stored_index_field(previous, key);
    if (same_member(stored, held_member(&entry, key)) || same_member(stored, held_member(base, key))) continue;
    const std::string title = core::string_at(row, "title").value_or("");
    return core::fail(changed_elsewhere_error(title.empty() ? id : title));
  }
  return {};
}

// The name a refusal gives a stored chapter: its title, else its id.
std::string stored_chapter_name(const Json& entry, std::string_view id) {
  const Json* title = held_member(&entry, "title");
  if (title != nullptr && title->is_string() && !title->get_ref<const std::string&>().empty()) {
    return title->get<std::string>();
  }
  return std::string(id);
}

// A deletion goes only when the chapter is still what its sender read: the
// index fields of its `baseEntry`, the texts of its `baseHashes`, and for a
// body whose text it never read, the flag it saw. Deleting a chapter changed
// since would silently take that change with it.
core::Result<void> check_deletion_unchanged_since_read(std::string_view project_path, std::string_view id,
                                                       const Json& entry, const Json& read) {
  if (!read.is_object()) return {};  // the id alone: nothing to judge by
  const Json* content = content_of(&entry);
  bool changed = false;
  if (const Json* base = core::find_key(read, kBaseEntryKey); base != nullptr && base->is_object()) {
    for (std::string_view key : kBaseCheckedFields) {
      changed = changed || !same_member(stored_index_field(&entry, key), held_member(base, key));
    }
  }
  for (const ChapterBodyFields& kind : kChapterBodyFields) {
    if (changed) break;
    if (const std::string* hash = base_hash_of(read, kind)) {
      changed = core::sha256_hex(ph::read_chapter_body_file(project_path, id, content, kind.body, true)) != *hash;
    } else if (const auto seen = core::bool_at(read, kind.flag_key)) {
      changed = ph::chapter_body_file_exists(project_path, id, content, kind.body) != *seen;
    }
  }
  if (!changed) return {};
  return core::fail(changed_elsewhere_error(stored_chapter_name(entry, id)));
}

// A row for a chapter the index holds changes its index fields only with the
// `baseEntry` it read them as: without one, it may carry fields read long
// ago (a stale title), and the stored ones stay.
void keep_stored_fields_without_base(const Json& row, const Json* previous, Json& entry) {
  if (previous == nullptr) return;
  if (const Json* base = core::find_key(row, kBaseEntryKey); base != nullptr && base->is_object()) return;
  for (std::string_view key : kBaseCheckedFields) {
    const std::string name(key);
    if (const Json* stored = core::find_key(*previous, key)) {
      entry[name] = *stored;
    } else {
      entry.erase(name);
    }
  }
}

core::Result<Json> plan_entry(std::string_view project_path, const Json& row, const Json* previous, StorePlan& plan) {
  const std::string id = row.at("id").get<std::string>();
  Json entry = Json::object();
  if (previous != nullptr) copy_other_members(*previous, entry);
  copy_other_members(row, entry);
  entry["id"] = id;
  if (auto title = core::string_at(row, "title")) entry["title"] = *title;
  auto created = core::string_at(row, "created_at");
  if (!created) created = core::string_at(row, "createdAt");
  if (created) entry["createdAt"] = *created;
  for (std::string_view key : kGroupingKeys) {
    const Json* value = core::find_key(row, key);
    if (value != nullptr && !value->is_null()) entry[std::string(key)] = *value;
  }
  keep_stored_fields_without_base(row, previous, entry);
  if (auto unchanged = check_fields_unchanged_since_base(row, id, previous, entry); !unchanged) {
    return core::fail(unchanged.error());
  }
  Json content = Json::object();
  for (const ChapterBodyFields& kind : kChapterBodyFields) {
    if (auto planned = plan_body(project_path, row, id, previous, kind, content, plan); !planned) {
      return core::fail(planned.error());
    }
  }
  entry["content"] = std::move(content);
  return entry;
}

// A catalog body keeps its previous location when there is one and states
// the default path otherwise, which a previous `content` without it lacks.
bool keeps_every_location(const Json& content) {
  if (!content.is_object() || content.size() != kChapterBodyFields.size()) return false;
  // As many members as bodies, so every body's member is there exactly when
  // the members, in their sorted order, are the bodies' names in that order.
  static const std::array<std::string_view, kChapterBodyFields.size()> kSortedKeys = [] {
    std::array<std::string_view, kChapterBodyFields.size()> keys{};
    for (std::size_t at = 0; at < keys.size(); ++at) keys[at] = kChapterBodyFields[at].content_key;
    std::sort(keys.begin(), keys.end());
    return keys;
  }();
  auto member = content.get_ref<const Json::object_t&>().begin();
  for (const std::string_view key : kSortedKeys) {
    if (member->first != key) return false;
    ++member;
  }
  return true;
}

// Where a grouping key lies in kGroupingKeys (bookId, arcId, volumeId), told
// by its length: entry_field_of has already found it is one of them.
std::size_t grouping_slot(std::string_view key) { return key.size() == 6 ? 0 : key.size() == 5 ? 1 : 2; }

}  // namespace

EntryFacts facts_of_entry(const Json& entry) {
  EntryFacts facts;
  facts.entry = &entry;
  if (!entry.is_object()) return facts;
  bool locations_kept = false;
  for (const auto& [key, value] : entry.get_ref<const Json::object_t&>()) {
    switch (entry_field_of(key)) {
      case EntryField::Other: break;  // carried along as it is
      case EntryField::Id:
        facts.id = &value;
        facts.id_is_text = value.is_string();
        if (facts.id_is_text) facts.id_text = value.get_ref<const std::string&>();
        break;
      case EntryField::Title:
        facts.title = &value;
        facts.title_is_text = value.is_string();
        if (facts.title_is_text) facts.title_text = value.get_ref<const std::string&>();
        break;
      case EntryField::CreatedAt: facts.created = &value; break;
      case EntryField::Grouping:
        facts.grouping[grouping_slot(key)] = &value;
        ++facts.groupings;
        break;
      case EntryField::Content: locations_kept = keeps_every_location(value); break;
      case EntryField::CreatedAtOfRow:
      case EntryField::BodyText:
      case EntryField::BodyFlag:
      case EntryField::BaseHashes:
      case EntryField::BaseEntry: return facts;  // a row field the entry never holds
    }
  }
  facts.can_stay = locations_kept;
  return facts;
}

std::vector<EntryFacts> facts_of_entries(const Json& index) {
  std::vector<EntryFacts> facts;
  if (!index.is_array()) return facts;
  facts.reserve(index.size());
  for (const Json& entry : index) facts.push_back(facts_of_entry(entry));
  return facts;
}

namespace {

// Whether plan_entry would build exactly the entry of `facts` from `row`
// while the row writes and removes nothing (every body a catalog body: its
// text empty, its flag a boolean), found without building the entry: the
// row's id when so (the entry holds the same id), else null. Every member of
// the row must be what the entry holds, or absent from both; and the entry
// must hold no member the row would have to state but does not (its id,
// title or a grouping).
const std::string* catalog_entry_unchanged(const Json& row, const EntryFacts& facts) {
  if (!facts.can_stay || !row.is_object()) return nullptr;
  const std::string* id = nullptr;
  const Json* created_of_row = nullptr;  // created_at, which wins over createdAt
  const Json* created_camel = nullptr;
  bool title_stated = false;
  std::size_t groupings_stated = 0;
  std::size_t flags = 0;
  for (const auto& [key, value] : row.get_ref<const Json::object_t&>()) {
    switch (entry_field_of(key)) {
      case EntryField::Other: {  // carried: the entry holds it already, the same
        const Json* held = core::find_key(*facts.entry, key);
        if (held == nullptr || *held != value) return nullptr;
        break;
      }
      case EntryField::Id:
        if (facts.id == nullptr) {
          if (!value.is_null()) return nullptr;
          break;
        }
        if (!value.is_string() || !facts.id_is_text || value.get_ref<const std::string&>() != facts.id_text) {
          return nullptr;
        }
        id = &value.get_ref<const std::string&>();
        break;
      case EntryField::Title:
        if (facts.title == nullptr) {
          if (value.is_string()) return nullptr;
          break;
        }
        if (!value.is_string() || !facts.title_is_text || value.get_ref<const std::string&>() != facts.title_text) {
          return nullptr;
        }
        title_stated = true;
        break;
      case EntryField::Grouping: {
        const Json* held = facts.grouping[grouping_slot(key)];
        if (held == nullptr) {
          if (!value.is_null()) return nullptr;
          break;
        }
        if (value.is_null() || value != *held) return nullptr;
        ++groupings_stated;
        break;
      }
      case EntryField::CreatedAt: created_camel = &value; break;
      case EntryField::CreatedAtOfRow: created_of_row = &value; break;
      case EntryField::BodyText:
        if (value.is_string() && !value.get_ref<const std::string&>().empty()) return nullptr;
        break;
      case EntryField::BodyFlag:
        if (!value.is_boolean()) return nullptr;
        ++flags;
        break;
      case EntryField::Content:     // the row's own is not read
      case EntryField::BaseHashes:  // a catalog row writes no body, so what it was edited from does not matter
      case EntryField::BaseEntry:   // nor changes its entry (compared above), so what it was read as does not either
        break;
    }
  }
  if ((facts.title != nullptr && !title_stated) || groupings_stated != facts.groupings) return nullptr;
  if (flags != kChapterBodyFields.size()) return nullptr;
  const Json* created = created_of_row != nullptr && created_of_row->is_string() ? created_of_row : nullptr;
  if (created == nullptr && created_camel != nullptr && created_camel->is_string()) created = created_camel;
  if (created == nullptr || facts.created == nullptr) return created == facts.created ? id : nullptr;
  return *created == *facts.created ? id : nullptr;
}

// The usable id of an index entry, where it lies in the entry.
std::optional<std::string_view> entry_id_view(const Json& entry) {
  const Json* id = core::find_key(entry, "id");
  if (id == nullptr || !id->is_string()) return std::nullopt;
  const std::string& text = id->get_ref<const std::string&>();
  if (!ph::is_safe_chapter_id(text)) return std::nullopt;
  return std::string_view(text);
}

struct PreviousEntry {
  const Json* entry = nullptr;
  bool claimed = false;  // a row of the new list names it
};

// Plans the store, asking `row_check` (when given) about each row before
// anything relies on its id.
core::Result<StorePlan> plan_store(std::string_view project_path, const Json& rows, const Json* previous_index,
                                   const ChapterDeletions& deleted, ChapterRowCheck* row_check,
                                   const std::vector<EntryFacts>* previous_facts) {
  StorePlan plan;
  const bool has_index = previous_index != nullptr && previous_index->is_array();
  if (previous_facts != nullptr && (!has_index || previous_facts->size() != previous_index->size())) {
    previous_facts = nullptr;
  }
  const bool check_knows_index = row_check != nullptr && has_index && row_check->in_order_of() == previous_index;
  // Rows mostly come in the order of the index, and are taken by position
  // while they do. When rows 0..i-1 named entries 0..i-1, each of those
  // entries is the first of its id (the entries before it are the rows
  // before it, whose ids differ) and usable (its id is the row's), so a
  // look-up by id would have found the same entries. When every row names
  // its entry, no chapter is dropped and no look-up table is built.
  bool by_position = has_index && previous_index->size() == rows.size();
  // The first entry of each usable id in the previous index, once a row
  // leaves the index order; the entries before that row are claimed.
  std::unordered_map<std::string_view, PreviousEntry> previous;
  const auto look_up_by_id = [&](std::size_t claimed) {
    previous.reserve(previous_index->size());
    for (std::size_t at = 0; at < previous_index->size(); ++at) {
      const Json& entry = (*previous_index)[at];
      if (auto id = entry_id_view(entry)) previous.emplace(*id, PreviousEntry{&entry, at < claimed});
    }
  };
  if (has_index && !by_position) look_up_by_id(0);
  // Each row's entry: the previous entry itself when the row cannot change
  // it (most rows of a save that changed one body), else one built here.
  std::vector<Json> built;
  built.reserve(rows.size());
  std::vector<const Json*> entries;
  entries.reserve(rows.size());
  std::vector<std::pair<const std::string*, const Json*>> untouched;  // id and entry of each unchanged row
  std::vector<const Json*> claimed(rows.size(), nullptr);              // the previous entry each row names
  bool index_unchanged = has_index && previous_index->size() == rows.size();
  for (std::size_t at = 0; at < rows.size(); ++at) {
    const Json& row = rows[at];
    const Json* entry = nullptr;
    const std::string* unchanged_id = nullptr;
    if (by_position) {
      entry = &(*previous_index)[at];
      unchanged_id = previous_facts != nullptr ? catalog_entry_unchanged(row, (*previous_facts)[at])
                                               : catalog_entry_unchanged(row, facts_of_entry(*entry));
    }
    if (row_check != nullptr) {
      // An unchanged entry holds the row's id: the comparison that told it also
      // showed the row in place in the index the check knows.
      auto passed = unchanged_id != nullptr && check_knows_index ? row_check->check_in_place(at) : row_check->check(at);
      if (!passed) return core::fail(passed.error());
    }
    if (by_position && unchanged_id == nullptr) {
      const Json* id_before = core::find_key(*entry, "id");
      if (id_before == nullptr || *id_before != row.at("id")) {
        by_position = false;
        look_up_by_id(at);
        entry = nullptr;
      }
    }
    if (!by_position && has_index) {
      if (const auto found = previous.find(row.at("id").get_ref<const std::string&>()); found != previous.end()) {
        entry = found->second.entry;
        found->second.claimed = true;
        unchanged_id = catalog_entry_unchanged(row, facts_of_entry(*entry));
      } else if (const Json* base = core::find_key(row, kBaseEntryKey); base != nullptr && base->is_object()) {
        // Its sender read it from the store, which no longer holds it: it
        // was deleted elsewhere since, and writing it would bring it back.
        const std::string title = core::string_at(row, "title").value_or("");
        return core::fail(changed_elsewhere_error(title.empty() ? row.at("id").get<std::string>() : title));
      }
    }
    claimed[at] = entry;
    if (unchanged_id != nullptr) {
      untouched.emplace_back(unchanged_id, entry);
      entries.push_back(entry);
    } else {
      auto planned = plan_entry(project_path, row, entry, plan);
      if (!planned) return core::fail(planned.error());
      built.push_back(std::move(*planned));
      entries.push_back(&built.back());
    }
    if (index_unchanged) {
      const Json& in_place = (*previous_index)[at];
      index_unchanged = entries.back() == &in_place || *entries.back() == in_place;
    }
  }
  // What is left of the previous index are the chapters the list does not
  // name. Only those it names as deleted go (in id order); the others were
  // added or kept by another client after the list was read, and stay, each
  // after the chapter that stood before it in the index.
  std::vector<std::pair<std::string_view, const Json*>> dropped;
  std::vector<std::vector<const Json*>> kept_after;  // [0]: before the first row; [k + 1]: after row k
  if (has_index && !previous.empty()) {
    std::unordered_map<const Json*, std::size_t> position_of;
    for (std::size_t at = 0; at < claimed.size(); ++at) {
      if (claimed[at] != nullptr) position_of.emplace(claimed[at], at + 1);
    }
    std::size_t anchor = 0;
    for (const Json& entry : *previous_index) {
      const auto id = entry_id_view(entry);
      const auto left = id ? previous.find(*id) : previous.end();
      if (left == previous.end() || left->second.entry != &entry) continue;  // unusable, or a repeated id
      if (left->second.claimed) {
        if (const auto named = position_of.find(&entry); named != position_of.end()) anchor = named->second;
      } else if (const auto deletion = deleted.find(*id); deletion != deleted.end()) {
        auto unchanged = check_deletion_unchanged_since_read(project_path, *id, entry, deletion->second);
        if (!unchanged) return core::fail(unchanged.error());
        dropped.emplace_back(*id, &entry);
      } else {
        if (kept_after.empty()) kept_after.resize(rows.size() + 1);
        kept_after[anchor].push_back(&entry);
      }
    }
  }
  std::sort(dropped.begin(), dropped.end());
  for (const auto& [id, entry] : dropped) {
    for (const ChapterBodyFields& kind : kChapterBodyFields) {
      plan.removals.push_back(ph::chapter_body_relative_path(id, content_of(entry), kind.body));
    }
  }
  if (!kept_after.empty()) {
    index_unchanged = false;
    std::vector<const Json*> merged;
    merged.reserve(entries.size() + previous.size());
    merged.insert(merged.end(), kept_after[0].begin(), kept_after[0].end());
    for (std::size_t at = 0; at < entries.size(); ++at) {
      merged.push_back(entries[at]);
      merged.insert(merged.end(), kept_after[at + 1].begin(), kept_after[at + 1].end());
    }
    if (!plan.removals.empty()) {
      for (const auto& group : kept_after) {
        for (const Json* entry : group) {
          const std::string_view id = *entry_id_view(*entry);
          for (const ChapterBodyFields& kind : kChapterBodyFields) {
            plan.kept.insert(ph::chapter_body_relative_path(id, content_of(entry), kind.body));
          }
        }
      }
    }
    entries = std::move(merged);
  }
  // The bodies an unchanged row keeps matter only when something is removed.
  if (!plan.removals.empty()) {
    for (const auto& [id, entry] : untouched) {
      for (const ChapterBodyFields& kind : kChapterBodyFields) {
        plan.kept.insert(ph::chapter_body_relative_path(*id, content_of(entry), kind.body));
      }
    }
  }
  plan.chapter_count = entries.size();
  if (!index_unchanged) {
    plan.index = Json::array();
    for (const Json* entry : entries) plan.index->push_back(*entry);
  }
  return plan;
}

// Writes the planned files and removes the planned removals no kept chapter
// uses, as one batch: a kill between the new index and the removals leaves
// them to the next start or save, which finishes the batch.
core::Result<std::size_t> commit_plan(std::string_view project_path, const StorePlan& plan) {
  static_assert(ph::kRemovableFilesFolder == ph::kChapterContentFolder,
                "a batch may remove exactly the chapter bodies");
  std::vector<std::string> removals;
  std::set<std::string_view> named;
  for (const std::string& removal : plan.removals) {
    if (!plan.kept.contains(removal) && named.insert(removal).second) removals.push_back(removal);
  }
  auto written = ph::write_and_remove_project_files(project_path, plan.writes, removals);
  if (!written) return core::fail(ph::display_project_path_error(written.error()));
  return *written;
}

}  // namespace

core::Result<SplitStoreCommit> write_split_chapter_store(std::string_view project_path, const Json& rows,
                                                         const Json* previous_index,
                                                         const ChapterDeletions& deleted,
                                                         std::vector<ph::ProjectFileWrite> extra_writes,
                                                         ChapterRowCheck* row_check,
                                                         const std::vector<EntryFacts>* previous_facts) {
  auto planned = plan_store(project_path, rows, previous_index, deleted, row_check, previous_facts);
  if (!planned) return core::fail(planned.error());
  StorePlan& plan = *planned;
  SplitStoreCommit commit;
  commit.chapter_count = plan.chapter_count;
  commit.bodies_written = plan.writes.size();
  // Changing a body changes no entry: the index, which grows with the book,
  // is then neither backed up nor written again. It would come out the same.
  if (plan.index) {
    plan.writes.push_back({std::string(ph::kChapterIndexPath), core::to_pretty_json(*plan.index), true});
  }
  for (ph::ProjectFileWrite& extra : extra_writes) plan.writes.push_back(std::move(extra));
  auto removed = commit_plan(project_path, plan);
  if (!removed) return core::fail(removed.error());
  commit.bodies_removed = *removed;
  return commit;
}

std::string changed_elsewhere_error(std::string_view chapter) {
  return "Chapter \"" + std::string(chapter) + "\" changed elsewhere — reload it; nothing was saved.";
}

std::unordered_map<std::string, std::size_t> entry_positions(const Json& index) {
  std::unordered_map<std::string, std::size_t> positions;
  if (!index.is_array()) return positions;
  positions.reserve(index.size());
  for (std::size_t at = 0; at < index.size(); ++at) {
    if (const auto id = entry_id_view(index[at])) positions.emplace(std::string(*id), at);
  }
  return positions;
}

core::Result<SplitStoreCommit> write_split_store_chapter(std::string_view project_path, const Json& row,
                                                         const Json& index,
                                                         const std::unordered_map<std::string, std::size_t>& positions) {
  const std::string& id = row.at("id").get_ref<const std::string&>();
  if (!index.is_array()) return core::fail("chapters/index.json is not a chapter list.");
  const auto found = positions.find(id);
  if (found == positions.end() || found->second >= index.size()) {
    return core::fail("Chapter not found in the chapter store: " + id);
  }
  const std::size_t at = found->second;
  const Json* previous = &index[at];
  StorePlan plan;
  auto entry = plan_entry(project_path, row, previous, plan);
  if (!entry) return core::fail(entry.error());
  SplitStoreCommit commit;
  commit.chapter_count = index.size();
  commit.bodies_written = plan.writes.size();
  // Only a changed entry rewrites the index, which grows with the book.
  if (*entry != *previous) {
    Json next = index;
    next[at] = std::move(*entry);
    plan.writes.push_back({std::string(ph::kChapterIndexPath), core::to_pretty_json(next), true});
  }
  auto removed = commit_plan(project_path, plan);
  if (!removed) return core::fail(removed.error());
  commit.bodies_removed = *removed;
  return commit;
}

}  // namespace talmosk::chapters
