// assign_chapters_to_book and assign_chapters_to_volume: record a book or a
// volume on chapters, in the store in force (the index entries of the split
// store, else the rows of chapters.json), changing nothing else of them.
//
// The document is rewritten only when a chapter matched, with a backup of
// the version it replaces. Ids that match no chapter are answered in
// `unknownChapterIds` rather than refused: the front end updates exactly the
// chapters the answer lists. Whether the book or volume exists in
// chapters/structure.json is not checked: the front end writes that file
// itself, and may assign before it has saved a new book.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "chapters/chapter_storage_methods.hpp"
#include "chapters/chapter_storage_params.hpp"
#include "chapters/chapter_storage_state.hpp"
#include "core/unicode.hpp"
#include "project_host/chapters/chapter_store.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "project_host/files/project_writes.hpp"

namespace talmosk::chapters {

using backend_worker::MethodCall;
namespace {

namespace ph = project_host;
using core::Json;

// The member to set, and its value; no value takes the member away.
struct Assignment {
  std::string_view key;
  std::optional<std::string> value;
};

// The chapter list of the store in force and the file it lives in.
struct ChapterDocument {
  std::string_view relative_path;
  Json rows;
  bool index = false;  // entries of the split store: only safe ids count
};

core::Result<ChapterDocument> chapter_document(const std::string& project_path) {
  if (!ph::has_split_chapter_store(project_path)) {
    auto rows = legacy_chapter_rows(project_path);
    if (!rows) return core::fail(rows.error());
    return ChapterDocument{ph::kSingleFileChaptersPath, std::move(*rows), false};
  }
  auto index = ph::read_project_json_file(project_path, ph::kChapterIndexPath);
  if (!index) return core::fail(index.error());
  if (!index->is_array()) return core::fail("chapters/index.json is not a chapter list.");
  return ChapterDocument{ph::kChapterIndexPath, std::move(*index), true};
}

std::optional<std::string> row_id(const Json& row, bool index) {
  return index ? index_entry_id(row) : core::string_at(row, "id");
}

// Applies the assignment to every row of a wanted id; answers the ids that
// matched, once each, in store order.
std::vector<std::string> apply_assignment(ChapterDocument& document, const std::set<std::string, std::less<>>& wanted,
                                          const Assignment& assignment) {
  std::vector<std::string> matched;
  std::set<std::string, std::less<>> seen;
  for (Json& row : document.rows) {
    auto id = row_id(row, document.index);
    if (!id || !wanted.contains(*id)) continue;
    if (assignment.value) {
      row[std::string(assignment.key)] = *assignment.value;
    } else {
      row.erase(std::string(assignment.key));
    }
    if (seen.insert(*id).second) matched.push_back(*id);
  }
  return matched;
}

Json assignment_result(const Assignment& assignment, const std::vector<std::string>& matched,
                       const std::vector<std::string>& requested) {
  Json chapters = Json::array();
  for (const std::string& id : matched) {
    Json row = {{"id", id}};
    if (assignment.value) row[std::string(assignment.key)] = *assignment.value;
    chapters.push_back(std::move(row));
  }
  const std::set<std::string, std::less<>> found(matched.begin(), matched.end());
  std::set<std::string, std::less<>> reported;
  Json unknown = Json::array();
  for (const std::string& id : requested) {
    if (!found.contains(id) && reported.insert(id).second) unknown.push_back(id);
  }
  Json result = {{"ok", true}, {"chapters", std::move(chapters)}, {"unknownChapterIds", std::move(unknown)}};
  result[std::string(assignment.key)] = assignment.value ? Json(*assignment.value) : Json(nullptr);
  return result;
}

core::Result<Json> assign_chapters(const Json& payload, const Assignment& assignment) {
  auto project_path = fresh_project_path_param(payload);
  if (!project_path) return core::fail(project_path.error());
  auto ids = chapter_ids_param(payload);
  if (!ids) return core::fail(ids.error());
  auto document = chapter_document(*project_path);
  if (!document) return core::fail(document.error());
  const std::vector<std::string> matched =
      apply_assignment(*document, std::set<std::string, std::less<>>(ids->begin(), ids->end()), assignment);
  if (!matched.empty()) {
    auto written = ph::write_project_file_atomic(*project_path, document->relative_path,
                                                 core::to_pretty_json(document->rows), true);
    ph::invalidate_project_read_cache(*project_path);
    if (!written) return core::fail(ph::display_project_path_error(written.error()));
  }
  return assignment_result(assignment, matched, *ids);
}

// A required book or volume id: a string that is not blank, used as given.
std::optional<std::string> group_id(const Json& payload, std::string_view key) {
  auto value = core::string_at(payload, key);
  if (!value || core::is_blank(*value)) return std::nullopt;
  return value;
}

}  // namespace

core::Result<Json> worker::assign_chapters_to_book(MethodCall& /*call*/, const Json& payload) {
  auto book_id = group_id(payload, "bookId");
  if (!book_id) return core::fail("bookId is required.");
  return assign_chapters(payload, Assignment{"bookId", std::move(book_id)});
}

core::Result<Json> worker::assign_chapters_to_volume(MethodCall& /*call*/, const Json& payload) {
  const Json* volume = core::find_key(payload, "volumeId");
  const bool clears = volume == nullptr || volume->is_null();
  auto volume_id = group_id(payload, "volumeId");
  if (!clears && !volume_id) return core::fail("volumeId must be a non-empty string or null.");
  return assign_chapters(payload, Assignment{"volumeId", std::move(volume_id)});
}

}  // namespace talmosk::chapters
