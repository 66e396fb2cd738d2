#include "chapters/chapter_store_writer.hpp"

#include "chapters/chapter_body_fields.hpp"
#include "chapters/chapter_storage_state.hpp"

#include <array>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>

#include "core/files.hpp"
#include "project_host/chapters/chapter_store.hpp"
#include "project_host/guard/path_guard.hpp"
#include "project_host/files/project_backups.hpp"

namespace talmosk::chapters {
namespace {

namespace ph = project_host;
using core::Json;

// Members that a row states for itself; every other member of a row or of a
// previous entry is carried along in the entry as it is.
constexpr std::array<std::string_view, 12> kChapterFields{
    "id",        "title",         "original", "translated", "created_at", "createdAt",
    "hasSource", "hasTranslated", "content",  "bookId",     "arcId",      "volumeId"};

// Members copied from the row when present and not null.
constexpr std::array<std::string_view, 3> kGroupingKeys{"bookId", "arcId", "volumeId"};

bool is_chapter_field(std::string_view key) {
  for (std::string_view field : kChapterFields) {
    if (field == key) return true;
  }
  return false;
}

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

// The first entry of each usable id in the previous index.
std::map<std::string, const Json*, std::less<>> entries_by_id(const Json* index) {
  std::map<std::string, const Json*, std::less<>> entries;
  if (index == nullptr || !index->is_array()) return entries;
  for (const Json& entry : *index) {
    if (auto id = index_entry_id(entry)) entries.emplace(*id, &entry);
  }
  return entries;
}

struct StorePlan {
  Json index = Json::array();
  std::vector<ph::ProjectFileWrite> writes;
  std::vector<std::string> removals;        // body files to back up and remove after the batch
  std::set<std::string, std::less<>> kept;  // body files the new index uses
};

// Decides one body of one row and states it in the entry's `content`.
void plan_body(std::string_view project_path, const Json& row, const std::string& id, const Json* previous,
               const ChapterBodyFields& kind, Json& content, StorePlan& plan) {
  const std::string default_path = ph::chapter_body_relative_path(id, nullptr, kind.body);
  const std::string text = core::string_at(row, kind.text_key).value_or("");
  if (!text.empty()) {
    auto current = ph::resolve_project_path_text(project_path, default_path);
    if (!current || *current != text) plan.writes.push_back({default_path, text, false});
    content[std::string(kind.content_key)] = Json{{"path", default_path}};
    plan.kept.insert(default_path);
    return;
  }
  const Json* previous_content = content_of(previous);
  const std::string location = ph::chapter_body_relative_path(id, previous_content, kind.body);
  if (core::bool_at(row, kind.flag_key).has_value()) {
    const Json* kept = previous_content ? core::find_key(*previous_content, kind.content_key) : nullptr;
    content[std::string(kind.content_key)] = kept ? *kept : Json{{"path", default_path}};
    plan.kept.insert(location);
    return;
  }
  plan.removals.push_back(location);
  content[std::string(kind.content_key)] = Json{{"path", default_path}};
}

Json plan_entry(std::string_view project_path, const Json& row, const Json* previous, StorePlan& plan) {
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
  Json content = Json::object();
  for (const ChapterBodyFields& kind : kChapterBodyFields) {
    plan_body(project_path, row, id, previous, kind, content, plan);
  }
  entry["content"] = std::move(content);
  return entry;
}

StorePlan plan_store(std::string_view project_path, const Json& rows, const Json* previous_index) {
  StorePlan plan;
  auto previous = entries_by_id(previous_index);
  for (const Json& row : rows) {
    auto found = previous.find(row.at("id").get<std::string>());
    const Json* entry = found == previous.end() ? nullptr : found->second;
    plan.index.push_back(plan_entry(project_path, row, entry, plan));
    if (found != previous.end()) previous.erase(found);
  }
  // What is left of the previous index are the chapters the list dropped.
  for (const auto& [id, entry] : previous) {
    for (const ChapterBodyFields& kind : kChapterBodyFields) {
      plan.removals.push_back(ph::chapter_body_relative_path(id, content_of(entry), kind.body));
    }
  }
  return plan;
}

// Backs the file up, then removes it, and its chapter folder once that is
// empty. Only files under chapters/content/ are ever removed: an index entry
// may name any project file as its body, and dropping that chapter must not
// delete, say, project.json. A file the guard refuses, or whose backup
// fails, stays.
bool remove_body_file(std::string_view project_path, const std::string& relative_path) {
  if (!relative_path.starts_with(ph::kChapterContentFolder)) return false;
  auto target = ph::resolve_project_path(project_path, relative_path);
  if (!target || !core::is_regular_file_path(*target)) return false;
  auto backup = ph::backup_project_file(project_path, relative_path);
  if (!backup || !backup->has_value()) return false;
  std::error_code error;
  if (!std::filesystem::remove(*target, error)) return false;
  const std::string_view inside = std::string_view(relative_path).substr(ph::kChapterContentFolder.size());
  if (inside.find('/') != std::string_view::npos) {
    const std::filesystem::path folder = std::filesystem::path(*target).parent_path();
    if (std::filesystem::is_empty(folder, error)) std::filesystem::remove(folder, error);
  }
  return true;
}

}  // namespace

core::Result<SplitStoreCommit> write_split_chapter_store(std::string_view project_path, const Json& rows,
                                                         const Json* previous_index,
                                                         std::vector<ph::ProjectFileWrite> extra_writes) {
  StorePlan plan = plan_store(project_path, rows, previous_index);
  SplitStoreCommit commit;
  commit.chapter_count = plan.index.size();
  commit.bodies_written = plan.writes.size();
  // Changing a body changes no entry: the index, which grows with the book,
  // is then neither backed up nor written again. It would come out the same.
  if (previous_index == nullptr || plan.index != *previous_index) {
    plan.writes.push_back({std::string(ph::kChapterIndexPath), core::to_pretty_json(plan.index), true});
  }
  for (ph::ProjectFileWrite& extra : extra_writes) plan.writes.push_back(std::move(extra));
  auto written = ph::write_project_files_batch(project_path, plan.writes);
  if (!written) return core::fail(ph::display_project_path_error(written.error()));
  for (const std::string& removal : plan.removals) {
    if (!plan.kept.contains(removal) && remove_body_file(project_path, removal)) ++commit.bodies_removed;
  }
  return commit;
}

}  // namespace talmosk::chapters
