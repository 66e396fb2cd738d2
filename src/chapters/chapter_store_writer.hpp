// The one writer of the split chapter store: chapters/index.json and the body
// files under chapters/content/<id>/, in exactly the forms the project host's
// readers (project_host/chapter_store.hpp) read back.
//
// A write states the chapter list as its sender knows it. Each row is a
// chapter as the front end keeps it (`id`, `title`, `original`, `translated`,
// `created_at`, `bookId`, `arcId`, `volumeId`, anything else). Per body:
//   - a non-empty text is written to the default body path (skipped when the
//     file already holds exactly that text);
//   - an empty text with the row's flag (`hasSource` / `hasTranslated`) set to
//     a boolean is a catalog row whose text was never loaded: the body file,
//     wherever the previous index put it, is kept untouched;
//   - an empty text without the flag means the text was cleared: the file is
//     backed up and removed.
// A chapter of the previous index that the list does not name goes only
// when the write names it among the deletions: its body files are backed
// up, then removed. Any other chapter the list does not name was added or
// kept by another client after the sender read the list, and stays in the
// index, after the chapter that stood before it there (first when none did).
// A deletion states what its sender read of the chapter, as a row does
// (below): `baseHashes`, `baseEntry`, and for a body whose text it never
// read, the flag (`hasSource` / `hasTranslated`) it saw. A chapter changed
// since in any of them is not deleted: the whole write is refused with
// changed_elsewhere_error. A deletion naming the id alone states nothing to
// judge by and goes as it comes.
// Members of a previous
// index entry that rows do not carry (anything but the chapter fields above)
// are kept, so a save by a front end that does not know them loses nothing.
//
// A row may name, per body, the SHA-256 (lower-case hex) of the text its edit
// started from: `baseHashes` {`source`, `translated`}. A body the row writes
// or clears whose stored text is neither that one nor already the row's new
// text was changed by another save since: the whole write is refused with
// changed_elsewhere_error and nothing is written. Without a hash a body is
// written as it comes. `baseHashes` never goes into the index.
//
// Its index fields are under the same rule: a row may state `baseEntry`, its
// chapter's `title`, `bookId`, `arcId` and `volumeId` as its sender read them
// (a member absent or null: the chapter had none). A field the row changes
// whose stored value is neither that one nor already the row's refuses the
// whole write the same way; so does a row with `baseEntry` whose chapter the
// index no longer holds (deleted elsewhere: writing it would bring it back).
// A row for a chapter the index holds changes those fields only with its
// `baseEntry`: without one its sender may have read them long ago, and the
// stored ones stay. `baseEntry` never goes into the index either.
//
// Every path passes the project path guard. Bodies, the index (backed up
// before it is replaced; left as it is when the new entries equal those of
// `previous_index`, as when only bodies changed) and any extra documents are
// written as one batch:
// all staged first, then renamed into place with the index after the bodies,
// so the new index never names a body that is not there yet. Removals, only
// of files no kept chapter uses, come after the renames within the same batch,
// whose journal names them: a write killed before they were done has them
// done by the next start or save of the project.
//
// Rows must have passed check_chapter_rows (chapter_storage_params.hpp), or
// be checked by the `row_check` given, which the writer asks about each row as
// it plans it, in list order: a row it refuses stops the write before
// anything is written, with the check's error.
// No state; one writer per project at a time is the caller's affair (the
// sidecar runs one method at a time).
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "project_host/files/project_writes.hpp"

namespace talmosk::chapters {

class ChapterRowCheck;  // chapter_storage_params.hpp

// What an index entry holds that a row is compared with, read once: the
// writer leaves an entry as it is when a row would rebuild it the same.
// `can_stay` is false for an entry no row leaves as it is (its `content`
// lacks a body location or holds another member; it holds a member only a
// row states: a body text or flag, created_at). Points into the entry, which
// must outlive it; the id and title, when texts, are also copied, so that a
// save compares rows with its facts alone and not with entries scattered
// through the index's memory.
struct EntryFacts {
  const core::Json* entry = nullptr;
  bool can_stay = false;
  const core::Json* id = nullptr;
  const core::Json* title = nullptr;
  bool id_is_text = false;
  bool title_is_text = false;
  std::string id_text;     // when `id` is a text
  std::string title_text;  // when `title` is a text
  const core::Json* created = nullptr;                 // createdAt
  std::array<const core::Json*, 3> grouping{};         // bookId, arcId, volumeId
  std::size_t groupings = 0;                           // of them, those held
};

EntryFacts facts_of_entry(const core::Json& entry);
// The facts of each entry of an index (none when it is not an array).
std::vector<EntryFacts> facts_of_entries(const core::Json& index);

// The chapters a list write names as deleted, by id, each with what its
// sender read of it: an object (`baseHashes`, `baseEntry`, `hasSource`,
// `hasTranslated`), or null for an id named alone.
using ChapterDeletions = std::map<std::string, core::Json, std::less<>>;

struct SplitStoreCommit {
  std::size_t chapter_count = 0;
  std::size_t bodies_written = 0;
  std::size_t bodies_removed = 0;
};

// Writes `rows` as the project's whole split store. `previous_index` is the
// index in force (an array of entries), or null when there is none to build
// on; `previous_facts`, when given, are facts_of_entries(*previous_index),
// worked out before (for a kept index, once). `deleted` names the chapters
// of the previous index the list drops (an id the index does not hold is
// gone already, and passes). `extra_writes` go into the same
// batch after the index. Errors: the row check's; changed_elsewhere_error;
// the guard's or the file system's text; when the batch fails nothing has
// changed (project_writes.hpp).
core::Result<SplitStoreCommit> write_split_chapter_store(std::string_view project_path, const core::Json& rows,
                                                         const core::Json* previous_index,
                                                         const ChapterDeletions& deleted,
                                                         std::vector<project_host::ProjectFileWrite> extra_writes,
                                                         ChapterRowCheck* row_check = nullptr,
                                                         const std::vector<EntryFacts>* previous_facts = nullptr);

// The refusal of a body changed by another save since the row's edit began;
// `chapter` is the row's title, else its id.
std::string changed_elsewhere_error(std::string_view chapter);

// The member of a row naming the texts its edit started from.
inline constexpr std::string_view kBaseHashesKey = "baseHashes";
// The member of a row naming its index fields as its sender read them, and
// the fields it names.
inline constexpr std::string_view kBaseEntryKey = "baseEntry";
inline constexpr std::array<std::string_view, 4> kBaseCheckedFields{"title", "bookId", "arcId", "volumeId"};

// Writes one chapter of the split store: its bodies, decided as
// write_split_chapter_store decides them (the base check included), and its
// index entry, rebuilt from the row and its entry in `index` (the index in
// force, an array). The index is written only when that entry changed; no
// other entry or body is looked at. The row must be an object whose `id` is
// a safe chapter id. Errors: "Chapter not found in the chapter store: <id>"
// (adding a chapter is a list edit), changed_elsewhere_error, the guard's or
// the file system's text; when the batch fails nothing has changed.
// `positions` are entry_positions(index), which a caller keeping the index
// works out once for all the saves it serves.
core::Result<SplitStoreCommit> write_split_store_chapter(std::string_view project_path, const core::Json& row,
                                                         const core::Json& index,
                                                         const std::unordered_map<std::string, std::size_t>& positions);

// Where the first entry of each usable id stands in an index (an array).
std::unordered_map<std::string, std::size_t> entry_positions(const core::Json& index);

}  // namespace talmosk::chapters
