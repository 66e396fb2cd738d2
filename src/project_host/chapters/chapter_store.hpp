// The two chapter stores of a project folder, read-only.
//
// Single-file store: `chapters.json`, an array of chapter rows kept exactly
// as the front end wrote them, with `chapters.json.bak` consulted only when
// the main file yields no non-empty array. Split store: `chapters/index.json`
// (an array of index entries, in chapter order), one folder of body files per
// chapter under `chapters/content/<id>/` (`source.md`, `translated.md`), and
// the book structure `chapters/structure.json`. A project uses the split
// store as soon as `chapters/index.json` is a regular file; that is decided
// afresh at every call, so a migration is seen at once.
//
// Rows built from the split store (`ChapterRow`) are JSON objects with `id`,
// `title`, `original`, `translated`, `created_at`, and `bookId`, `arcId`,
// `volumeId` when the entry has them and they are not null. Catalog rows
// carry no texts but the flags `hasSource` and `hasTranslated`.
//
// Nothing here writes. JSON documents come through the project read cache;
// the index test and the body files are read from disk at each call. The
// functions keep no state of their own and may be called from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::project_host {

inline constexpr std::string_view kSingleFileChaptersPath = "chapters.json";
inline constexpr std::string_view kSingleFileChaptersBackupPath = "chapters.json.bak";
inline constexpr std::string_view kChapterIndexPath = "chapters/index.json";
inline constexpr std::string_view kChapterStructurePath = "chapters/structure.json";
inline constexpr std::string_view kChapterContentFolder = "chapters/content/";
// The title the readers give an index entry whose `title` is missing or not
// a text.
inline constexpr std::string_view kUntitledChapter = "Untitled chapter";

// The two body files of a chapter in the split store.
enum class ChapterBody { Source, Translated };

// True when `chapter_id`, trimmed of Unicode white space, is non-empty, is not
// "." or "..", holds no "/" or "\" and no ".." anywhere. The id itself is
// used untrimmed afterwards.
bool is_safe_chapter_id(std::string_view chapter_id);

// True when the project folder joined with chapters/index.json names a
// regular file (links followed). Looks at the disk directly, never the cache.
bool has_split_chapter_store(std::string_view project_path);

// The project-relative path of one body: `content.<source|translated>.path`
// when that is a string (used as it stands, even empty), else the default
// chapters/content/<id>/<file>. `content` may be null or any JSON value.
std::string chapter_body_relative_path(std::string_view chapter_id, const core::Json* content, ChapterBody body);

// The body's text, or "" when `with_bodies` is false or the guard refuses the
// path or the file is missing, unreadable or not UTF-8. Never fails.
std::string read_chapter_body_file(std::string_view project_path, std::string_view chapter_id,
                                   const core::Json* content, ChapterBody body, bool with_bodies);

// True when the body's path, joined to the project folder as it stands (an
// absolute body path names itself), is a regular file. No guard: this reports
// the file as it is on disk and reads nothing. False when it cannot be examined.
bool chapter_body_file_exists(std::string_view project_path, std::string_view chapter_id,
                              const core::Json* content, ChapterBody body);

// True when the split store is present, or project.json has a non-empty
// string `chaptersStorageMigratedAt` (white space counts). A project.json
// that cannot be read counts as not migrated.
bool is_chapter_storage_migrated(std::string_view project_path);

// The rows of the split store in index order: with bodies (texts read), or
// catalog rows (empty texts, existence flags). Entries without a safe id are
// skipped; a non-array index gives []. Errors: the index read's text.
core::Result<core::Json> read_split_chapter_store(std::string_view project_path, bool with_bodies);

// The positions in `list` (a shared, never-changed chapter list: the split
// store's index or its catalog rows) of the elements whose `id` is a usable
// chapter id (a non-empty string that is_safe_chapter_id accepts) among
// `ids`, in list order, each with that id; an id listed twice counts once.
// A table of the list's ids is built once per shared list (the sixteen most
// recent are kept), so finding a few chapters never walks a long book's list.
std::vector<std::pair<std::size_t, std::string>> chapter_positions_by_ids(const std::shared_ptr<const core::Json>& list,
                                                                           const std::vector<std::string>& ids);

// The catalog rows read_split_chapter_store(project_path, false) builds from
// `index`, the split store's index as read (any JSON value: [] when it is not
// an array).
core::Json split_chapter_catalog_of(std::string_view project_path, const core::Json& index);

// Every chapter with its texts: the split store when present; otherwise
// chapters.json when it is a non-empty array, else whatever chapters.json.bak
// reads as (possibly not an array: {} for a missing backup). Errors: the
// read error of the document that decided the answer.
core::Result<core::Json> load_project_chapters(std::string_view project_path);

// Every chapter as load_project_chapters answers, except that from the split
// store only the translations of the chapters among `ids` are read (of every
// chapter when `ids` is null) and no source body is: every body not read is
// "". For a reader that needs the whole list but only some translations (a
// publication's package). Errors: those of load_project_chapters.
core::Result<core::Json> load_project_chapters_with_translations(std::string_view project_path,
                                                                 const std::set<std::string, std::less<>>* ids);

// The single-file store's chapters as load_project_chapters reads them, but
// every document read from the disk (read_project_json_file_from_disk).
core::Result<core::Json> load_single_file_chapters_from_disk(std::string_view project_path);

// The listing form: catalog rows of the split store, or load_project_chapters.
core::Result<core::Json> load_chapters_catalog(std::string_view project_path);

// The first rows of the listing form, for showing a book before its whole
// catalog is read: at most `count` rows of load_chapters_catalog, in its
// order, and how many rows the whole listing holds. On the split store only
// the first `count` entries' body files are looked at. Errors: those of
// load_chapters_catalog.
struct ChapterCatalogHead {
  core::Json rows;
  std::size_t total = 0;
};
core::Result<ChapterCatalogHead> load_chapters_catalog_head(std::string_view project_path, std::size_t count);

// The rows with texts whose ids are among `ids`, in store order (not request
// order); [] when nothing matches or the store holds no array.
core::Result<core::Json> load_chapter_rows_by_ids(std::string_view project_path, const std::vector<std::string>& ids);

// The compact JSON text of load_chapter_rows_by_ids(project_path, ids),
// appended to `out`: byte for byte what append_compact_json writes for that
// value, for a reply of a whole book's bodies. Each body is read once, into
// one buffer reused for the next, and written escaped straight into `out`;
// the project folder is resolved once for all of them. Errors: those of
// load_chapter_rows_by_ids, and the error a reply holding a string that is
// not valid UTF-8 is refused with (check_json_writable), for the first such
// string in writing order; a body that is not UTF-8 reads as "", as
// everywhere. On error `out` holds a part of the text.
core::Result<void> append_chapter_rows_text_by_ids(std::string_view project_path, const std::vector<std::string>& ids,
                                                   std::string& out);

// chapters/structure.json as stored ({} when missing or blank); the default
// structure (one book "main") when it cannot be read. Never fails.
core::Json load_chapter_structure(std::string_view project_path);

// The structure answered when structure.json cannot be read.
core::Json default_chapter_structure();

}  // namespace talmosk::project_host
