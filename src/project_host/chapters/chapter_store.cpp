#include "project_host/chapters/chapter_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/json_text.hpp"
#include "core/unicode.hpp"
#include "project_host/files/derived_documents.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "project_host/guard/guarded_read_ahead.hpp"
#include "project_host/guard/path_guard.hpp"

namespace talmosk::project_host {
namespace {

struct BodyFile {
  std::string_view kind;  // the member of an entry's `content`
  std::string_view file_name;
};

constexpr std::array<BodyFile, 2> kBodyFiles{{{"source", "source.md"}, {"translated", "translated.md"}}};

// Index members handed on as stored when present and not null. `volumeId`
// travels with `bookId` so volume assignments survive a reload.
constexpr std::array<std::string_view, 3> kPassThroughKeys{"bookId", "arcId", "volumeId"};

const BodyFile& body_file(ChapterBody body) { return kBodyFiles[body == ChapterBody::Source ? 0 : 1]; }

// The project folder joined with `relative` as std::filesystem joins (an
// absolute `relative` names itself) is a regular file, links followed.
bool joined_path_is_regular_file(std::string_view project_path, std::string_view relative) {
  // The operating system stops a path at NUL, which would test another file.
  if (project_path.find('\0') != std::string_view::npos || relative.find('\0') != std::string_view::npos) {
    return false;
  }
  std::error_code error;
  return std::filesystem::is_regular_file(std::filesystem::path(project_path) / relative, error);
}

// The entry's id when it is a non-empty string that is safe as a folder name.
std::optional<std::string> usable_chapter_id(const core::Json& entry) {
  auto id = core::string_at(entry, "id");
  if (!id || id->empty() || !is_safe_chapter_id(*id)) return std::nullopt;
  return id;
}

const core::Json* content_object(const core::Json& entry) {
  const core::Json* content = core::find_key(entry, "content");
  return content != nullptr && content->is_object() ? content : nullptr;
}

// The row of an index entry with the two bodies as given.
core::Json chapter_row_with_bodies(const core::Json& entry, const std::string& id, std::string original,
                                   std::string translated) {
  core::Json row{
      {"id", id},
      {"title", core::string_at(entry, "title").value_or(std::string(kUntitledChapter))},
      {"original", std::move(original)},
      {"translated", std::move(translated)},
      {"created_at", core::string_at(entry, "createdAt").value_or("")},
  };
  for (std::string_view key : kPassThroughKeys) {
    const core::Json* value = core::find_key(entry, key);
    if (value != nullptr && !value->is_null()) row[std::string(key)] = *value;
  }
  return row;
}

// Tells whether the body files of a book's chapters are there, for catalog
// rows: the project folder is opened once, and each body path is asked of
// the system relative to it, as joined_path_is_regular_file joins it (an
// absolute body path names itself; links followed). A folder that cannot be
// opened is asked path by path.
class BodyPresence {
 public:
  explicit BodyPresence(std::string_view project_path) : project_path_(project_path) {
    if (project_path.find('\0') == std::string_view::npos) {
      folder_ = ::open(std::string(project_path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
  }
  BodyPresence(const BodyPresence&) = delete;
  BodyPresence& operator=(const BodyPresence&) = delete;
  ~BodyPresence() {
    if (folder_ >= 0) ::close(folder_);
  }

  bool is_there(std::string_view chapter_id, const core::Json* content, ChapterBody body) {
    path_ = chapter_body_relative_path(chapter_id, content, body);
    if (folder_ < 0) return joined_path_is_regular_file(project_path_, path_);
    // A path that holds NUL would name another file; an empty one names the folder itself.
    if (path_.empty() || path_.find('\0') != std::string::npos) return false;
    struct stat info {};
    return ::fstatat(folder_, path_.c_str(), &info, 0) == 0 && S_ISREG(info.st_mode);
  }

 private:
  std::string_view project_path_;
  int folder_ = -1;
  std::string path_;
};

// The row of an index entry with both bodies read.
core::Json chapter_row(std::string_view project_path, const core::Json& entry, const std::string& id) {
  const core::Json* content = content_object(entry);
  return chapter_row_with_bodies(entry, id, read_chapter_body_file(project_path, id, content, ChapterBody::Source, true),
                                 read_chapter_body_file(project_path, id, content, ChapterBody::Translated, true));
}

// Appends `"key":` and the value, checked as a reply's strings are checked.
core::Result<void> append_checked_member(std::string_view key, const core::Json& value, std::string& out) {
  if (auto writable = core::check_json_writable(value); !writable) return writable;
  core::append_valid_json_string(key, out);
  out.push_back(':');
  core::append_compact_json(value, out);
  return {};
}

core::Result<void> append_checked_string_member(std::string_view key, std::string_view text, std::string& out) {
  if (!core::is_valid_utf8(text)) return core::check_json_writable(core::Json(std::string(text)));
  core::append_valid_json_string(key, out);
  out.push_back(':');
  core::append_valid_json_string(text, out);
  return {};
}

// One body, as the read-ahead hands it out ("" when it cannot be read, as
// read_chapter_body_file answers), written as a member.
void append_body_member(std::string_view key, GuardedReadAhead& bodies, std::string& out) {
  core::append_valid_json_string(key, out);
  out.push_back(':');
  core::append_valid_json_string(bodies.next(), out);
}

// The text of chapter_row(project_path, entry, id): its members in the
// byte order of their keys, as the JSON writer orders an object's members.
static_assert(kPassThroughKeys.size() == 3 && kPassThroughKeys[0] == "bookId" && kPassThroughKeys[1] == "arcId" &&
                  kPassThroughKeys[2] == "volumeId",
              "append_chapter_row_text writes each pass-through key at its place in byte order");
// `bodies` hands out the row's source body, then its translated body.
core::Result<void> append_chapter_row_text(const core::Json& entry, const std::string& id, GuardedReadAhead& bodies,
                                           std::string& out) {
  const auto pass_through = [&entry](std::string_view key) -> const core::Json* {
    const core::Json* value = core::find_key(entry, key);
    return value != nullptr && !value->is_null() ? value : nullptr;
  };
  out.push_back('{');
  for (std::string_view key : {std::string_view("arcId"), std::string_view("bookId")}) {
    if (const core::Json* value = pass_through(key)) {
      if (auto written = append_checked_member(key, *value, out); !written) return written;
      out.push_back(',');
    }
  }
  if (auto written = append_checked_string_member("created_at", core::string_at(entry, "createdAt").value_or(""), out);
      !written) {
    return written;
  }
  out.push_back(',');
  if (auto written = append_checked_string_member("id", id, out); !written) return written;
  out.push_back(',');
  append_body_member("original", bodies, out);
  out.push_back(',');
  const std::string title = core::string_at(entry, "title").value_or(std::string(kUntitledChapter));
  if (auto written = append_checked_string_member("title", title, out); !written) return written;
  out.push_back(',');
  append_body_member("translated", bodies, out);
  if (const core::Json* value = pass_through("volumeId")) {
    out.push_back(',');
    if (auto written = append_checked_member("volumeId", *value, out); !written) return written;
  }
  out.push_back('}');
  return {};
}

// Threads reading bodies ahead of the one writing them: one per other core,
// at most three (the reads share one disk and one page cache).
std::size_t read_ahead_helpers() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::min<std::size_t>(cores > 1 ? cores - 1 : 0, 3);
}

bool chapters_document_has_rows(const core::Json& document) {
  return document.is_array() && !document.empty();
}

// The usable ids of a chapter list's elements with their positions, ordered
// by id and then position.
using ListIds = std::vector<std::pair<std::string, std::size_t>>;

ListIds list_ids_of(const core::Json& list) {
  ListIds ids;
  if (!list.is_array()) return ids;
  ids.reserve(list.size());
  for (std::size_t at = 0; at < list.size(); ++at) {
    if (auto id = usable_chapter_id(list[at])) ids.emplace_back(std::move(*id), at);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The entries of the split store's index (an array) whose usable ids are
// among `ids`, in store order, each with its id.
std::vector<std::pair<const core::Json*, std::string>> index_entries_by_ids(
    const std::shared_ptr<const core::Json>& index, const std::vector<std::string>& ids) {
  std::vector<std::pair<const core::Json*, std::string>> chosen;
  for (auto& [at, id] : chapter_positions_by_ids(index, ids)) chosen.emplace_back(&(*index)[at], std::move(id));
  return chosen;
}

// chapters.json when it is a non-empty array, else whatever the backup
// reads as; each document through `read`.
template <typename Reader>
core::Result<core::Json> read_single_file_chapters(std::string_view project_path, Reader read) {
  auto chapters = read(project_path, kSingleFileChaptersPath);
  if (chapters && chapters_document_has_rows(*chapters)) return chapters;
  return read(project_path, kSingleFileChaptersBackupPath);
}

// The catalog rows of the split store's first `count` usable entries of
// `index`, and how many usable entries it holds: one pass over the index,
// each body file of a row asked of the system once, relative to the opened
// folder.
ChapterCatalogHead split_catalog_head_of(std::string_view project_path, const core::Json& index, std::size_t count) {
  ChapterCatalogHead head{core::Json::array(), 0};
  if (!index.is_array()) return head;
  head.rows.get_ref<core::Json::array_t&>().reserve(std::min(count, index.size()));
  BodyPresence presence(project_path);
  for (const core::Json& entry : index) {
    auto id = usable_chapter_id(entry);
    if (!id) continue;
    if (head.total++ >= count) continue;
    const core::Json* content = content_object(entry);
    core::Json row = chapter_row_with_bodies(entry, *id, std::string(), std::string());
    row["hasSource"] = presence.is_there(*id, content, ChapterBody::Source);
    row["hasTranslated"] = presence.is_there(*id, content, ChapterBody::Translated);
    head.rows.push_back(std::move(row));
  }
  return head;
}

core::Result<ChapterCatalogHead> split_catalog_head(std::string_view project_path, std::size_t count) {
  auto index = read_project_json_shared(project_path, kChapterIndexPath);
  if (!index) return core::fail(std::move(index.error()));
  return split_catalog_head_of(project_path, **index, count);
}

}  // namespace

bool is_safe_chapter_id(std::string_view chapter_id) {
  const std::string_view trimmed = core::trim_white_space(chapter_id);
  if (trimmed.empty() || trimmed == "." || trimmed == "..") return false;
  return trimmed.find_first_of("/\\") == std::string_view::npos && trimmed.find("..") == std::string_view::npos;
}

bool has_split_chapter_store(std::string_view project_path) {
  return joined_path_is_regular_file(project_path, kChapterIndexPath);
}

std::string chapter_body_relative_path(std::string_view chapter_id, const core::Json* content, ChapterBody body) {
  const BodyFile& file = body_file(body);
  if (content != nullptr) {
    const core::Json* location = core::find_key(*content, file.kind);
    if (location != nullptr && location->is_object()) {
      if (auto path = core::string_at(*location, "path")) return *path;
    }
  }
  std::string path(kChapterContentFolder);
  path.append(chapter_id).append("/").append(file.file_name);
  return path;
}

std::string read_chapter_body_file(std::string_view project_path, std::string_view chapter_id,
                                   const core::Json* content, ChapterBody body, bool with_bodies) {
  if (!with_bodies) return {};
  auto text = resolve_project_path_text(project_path, chapter_body_relative_path(chapter_id, content, body));
  return text ? std::move(*text) : std::string();
}

bool chapter_body_file_exists(std::string_view project_path, std::string_view chapter_id,
                              const core::Json* content, ChapterBody body) {
  return joined_path_is_regular_file(project_path, chapter_body_relative_path(chapter_id, content, body));
}

bool is_chapter_storage_migrated(std::string_view project_path) {
  if (has_split_chapter_store(project_path)) return true;
  auto project = read_project_json_file(project_path, "project.json");
  if (!project) return false;
  auto marker = core::string_at(*project, "chaptersStorageMigratedAt");
  return marker.has_value() && !marker->empty();
}

std::vector<std::pair<std::size_t, std::string>> chapter_positions_by_ids(const std::shared_ptr<const core::Json>& list,
                                                                           const std::vector<std::string>& ids) {
  static DerivedFromDocument<ListIds> tables(16);
  const std::shared_ptr<const ListIds> table = tables.get(list, list_ids_of);
  const std::set<std::string_view> wanted(ids.begin(), ids.end());
  std::vector<const ListIds::value_type*> found;
  for (std::string_view id : wanted) {
    auto at = std::lower_bound(table->begin(), table->end(), id,
                               [](const auto& row, std::string_view key) { return row.first < key; });
    for (; at != table->end() && at->first == id; ++at) found.push_back(&*at);
  }
  std::sort(found.begin(), found.end(), [](const auto* a, const auto* b) { return a->second < b->second; });
  std::vector<std::pair<std::size_t, std::string>> positions;
  positions.reserve(found.size());
  for (const auto* row : found) positions.emplace_back(row->second, row->first);
  return positions;
}

core::Json split_chapter_catalog_of(std::string_view project_path, const core::Json& index) {
  return split_catalog_head_of(project_path, index, std::numeric_limits<std::size_t>::max()).rows;
}

core::Result<core::Json> read_split_chapter_store(std::string_view project_path, bool with_bodies) {
  if (!with_bodies) {
    auto head = split_catalog_head(project_path, std::numeric_limits<std::size_t>::max());
    if (!head) return core::fail(std::move(head.error()));
    return std::move(head->rows);
  }
  auto index = read_project_json_shared(project_path, kChapterIndexPath);
  if (!index) return core::fail(std::move(index.error()));
  core::Json rows = core::Json::array();
  if (!(*index)->is_array()) return rows;
  for (const core::Json& entry : **index) {
    if (auto id = usable_chapter_id(entry)) rows.push_back(chapter_row(project_path, entry, *id));
  }
  return rows;
}

core::Result<core::Json> load_project_chapters(std::string_view project_path) {
  if (has_split_chapter_store(project_path)) return read_split_chapter_store(project_path, true);
  return read_single_file_chapters(project_path, read_project_json_file);
}

core::Result<core::Json> load_project_chapters_with_translations(std::string_view project_path,
                                                                 const std::set<std::string, std::less<>>* ids) {
  if (!has_split_chapter_store(project_path)) return load_project_chapters(project_path);
  auto index = read_project_json_shared(project_path, kChapterIndexPath);
  if (!index) return core::fail(std::move(index.error()));
  core::Json rows = core::Json::array();
  if (!(*index)->is_array()) return rows;
  std::vector<std::pair<const core::Json*, std::string>> entries;
  std::vector<bool> wanted;
  std::vector<std::string> body_paths;
  for (const core::Json& entry : **index) {
    auto id = usable_chapter_id(entry);
    if (!id) continue;
    const bool read = ids == nullptr || ids->contains(*id);
    if (read) body_paths.push_back(chapter_body_relative_path(*id, content_object(entry), ChapterBody::Translated));
    entries.emplace_back(&entry, std::move(*id));
    wanted.push_back(read);
  }
  // As in append_chapter_rows_text_by_ids: a folder that cannot be opened reads every body as "".
  auto folder = ProjectFolderReader::open(project_path);
  GuardedReadAhead bodies(folder ? &*folder : nullptr, std::move(body_paths), read_ahead_helpers());
  for (std::size_t at = 0; at < entries.size(); ++at) {
    const auto& [entry, id] = entries[at];
    rows.push_back(chapter_row_with_bodies(*entry, id, std::string(), wanted[at] ? bodies.next() : std::string()));
  }
  return rows;
}

core::Result<core::Json> load_single_file_chapters_from_disk(std::string_view project_path) {
  return read_single_file_chapters(project_path, read_project_json_file_from_disk);
}

core::Result<core::Json> load_chapters_catalog(std::string_view project_path) {
  if (has_split_chapter_store(project_path)) return read_split_chapter_store(project_path, false);
  return load_project_chapters(project_path);
}

core::Result<ChapterCatalogHead> load_chapters_catalog_head(std::string_view project_path, std::size_t count) {
  if (has_split_chapter_store(project_path)) return split_catalog_head(project_path, count);
  auto chapters = load_project_chapters(project_path);
  if (!chapters) return core::fail(std::move(chapters.error()));
  if (!chapters->is_array()) return ChapterCatalogHead{std::move(*chapters), 0};
  ChapterCatalogHead head{core::Json::array(), chapters->size()};
  for (std::size_t at = 0; at < std::min(count, chapters->size()); ++at) head.rows.push_back(std::move((*chapters)[at]));
  return head;
}

core::Result<core::Json> load_chapter_rows_by_ids(std::string_view project_path,
                                                  const std::vector<std::string>& ids) {
  core::Json rows = core::Json::array();
  if (has_split_chapter_store(project_path)) {
    auto index = read_project_json_shared(project_path, kChapterIndexPath);
    if (!index) return core::fail(std::move(index.error()));
    if (!(*index)->is_array()) return rows;
    for (const auto& [entry, id] : index_entries_by_ids(*index, ids)) {
      rows.push_back(chapter_row(project_path, *entry, id));
    }
    return rows;
  }
  const std::set<std::string, std::less<>> wanted(ids.begin(), ids.end());
  auto chapters = load_project_chapters(project_path);
  if (!chapters) return chapters;
  if (!chapters->is_array()) return rows;
  for (const core::Json& row : *chapters) {
    auto id = core::string_at(row, "id");
    if (id && wanted.contains(*id)) rows.push_back(row);
  }
  return rows;
}

core::Result<void> append_chapter_rows_text_by_ids(std::string_view project_path, const std::vector<std::string>& ids,
                                                   std::string& out) {
  if (!has_split_chapter_store(project_path)) {
    auto rows = load_chapter_rows_by_ids(project_path, ids);
    if (!rows) return core::fail(std::move(rows.error()));
    if (auto writable = core::check_json_writable(*rows); !writable) return writable;
    core::append_compact_json(*rows, out);
    return {};
  }
  auto index = read_project_json_shared(project_path, kChapterIndexPath);
  if (!index) return core::fail(std::move(index.error()));
  if (!(*index)->is_array()) {
    out.append("[]");
    return {};
  }
  const auto chosen = index_entries_by_ids(*index, ids);
  // A folder that cannot be opened reads every body as "", as a guard that
  // refuses every path does.
  auto folder = ProjectFolderReader::open(project_path);
  std::vector<std::string> body_paths;
  body_paths.reserve(chosen.size() * kBodyFiles.size());
  for (const auto& [entry, id] : chosen) {
    const core::Json* content = content_object(*entry);
    body_paths.push_back(chapter_body_relative_path(id, content, ChapterBody::Source));
    body_paths.push_back(chapter_body_relative_path(id, content, ChapterBody::Translated));
  }
  GuardedReadAhead bodies(folder ? &*folder : nullptr, std::move(body_paths), read_ahead_helpers());
  const std::size_t start = out.size();
  out.push_back('[');
  for (std::size_t at = 0; at < chosen.size(); ++at) {
    if (at > 0) out.push_back(',');
    if (auto written = append_chapter_row_text(*chosen[at].first, chosen[at].second, bodies, out); !written) {
      return written;
    }
    // Grown ahead from the rows so far, with room to spare, so the text is
    // not copied again and again as it grows to tens of megabytes.
    const std::size_t so_far = out.size() - start;
    const std::size_t expected = start + so_far / (at + 1) * chosen.size();
    if (out.capacity() < expected && at + 1 < chosen.size()) core::reserve_large_text(out, expected + expected / 8);
  }
  out.push_back(']');
  return {};
}

core::Json default_chapter_structure() {
  return core::Json{
      {"books", core::Json::array({core::Json{{"id", "main"}, {"title", "Main"}, {"displayOrder", 1}}})},
      {"defaultBookId", "main"},
  };
}

core::Json load_chapter_structure(std::string_view project_path) {
  auto structure = read_project_json_file(project_path, kChapterStructurePath);
  return structure ? std::move(*structure) : default_chapter_structure();
}

}  // namespace talmosk::project_host
