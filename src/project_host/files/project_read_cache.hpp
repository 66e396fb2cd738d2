// Parsed project documents, read once and kept for 30 seconds, and for
// another 30 each time their file is found unchanged.
//
// read_project_json_file reads a JSON document of a project through the path
// guard, answers a well-formed default document when the file (or the whole
// project folder) is missing or blank, and keeps every parsed or default
// document in the process-wide ProjectReadCache. An entry is served while it
// is younger than 30 whole seconds by core::now() (tests pin the time with a
// ScopedClock). Past that window the file's stamp is taken again
// (project_file_stamp.hpp: identity, size, times): when it equals the stamp
// of the read and that stamp vouched for its file, the entry is renewed for
// another window without the file being read or parsed, and the same shared
// document is served; otherwise the entry is replaced by the next successful
// read. Writers into a project call invalidate_project_read_cache afterwards.
//
// A document is read through the project's document snapshots
// (project_document_snapshots.hpp): after an entry was dropped, a settled
// file that is provably the one parsed before is served as the same shared
// document without being read or parsed again. A document derived from a
// served document (a listing built from the chapter index,
// derived_documents.hpp) can therefore be kept for as long as that document
// is served.
//
// The entries hold at most the cache's byte bound (core::json_heap_bytes of
// their documents); storing one past it drops the entries used least
// recently, and a document larger than the whole bound is served but not
// kept.
//
// Entries are keyed by the project path and the relative path exactly as the
// caller passes them. Failed reads are never stored. The cache's mutex is
// held only for a look-up or a store, never while a file is read or parsed.
// Every function may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "project_host/files/project_file_stamp.hpp"

namespace talmosk::project_host {

// How long a read document is served.
inline constexpr std::chrono::seconds kProjectReadFreshFor{30};
// The bound of the process's cache: the documents of a few large projects.
inline constexpr std::size_t kProjectReadCacheBytes = std::size_t{64} << 20;

class ProjectReadCache {
 public:
  explicit ProjectReadCache(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  // The document stored for the pair while it is fresh, or once renewed
  // (past its window, its file's stamp taken again and found equal); null
  // otherwise.
  std::shared_ptr<const core::Json> lookup(std::string_view project_path, std::string_view relative_path);
  // Stores `document`, read now from a file with `stamp`, replacing any older
  // entry; `bytes` is what the document holds (core::json_heap_bytes). Only an
  // entry whose stamp vouched for its file is ever renewed.
  void store(std::string_view project_path, std::string_view relative_path, std::shared_ptr<const core::Json> document,
             const ProjectFileStamp& stamp, bool stamp_vouched, std::size_t bytes);
  // Drops every document of the project (exactly this project path).
  void invalidate(std::string_view project_path);
  // The bytes the stored documents hold; never above the bound.
  std::size_t bytes() const;

 private:
  struct Entry {
    std::shared_ptr<const core::Json> document;
    core::SystemTime read_at;
    ProjectFileStamp stamp;
    bool renewable = false;
    std::size_t bytes = 0;
    std::uint64_t last_use = 0;  // uses_ when it was last stored or served
  };
  using Entries = std::map<std::string, Entry, std::less<>>;
  void erase_locked(Entries::iterator found);

  const std::size_t max_bytes_;
  mutable std::mutex mutex_;
  Entries entries_;
  std::size_t bytes_ = 0;
  std::uint64_t uses_ = 0;
};

// The one cache of the process, bounded by kProjectReadCacheBytes.
ProjectReadCache& project_read_cache();

// The document a missing or blank file reads as, chosen by the relative
// path compared byte for byte: a list for terms.json, chapters.json,
// summaries.json, characters.json and decision-ledger.json; the empty
// outline, World Bible and Style Bible shapes for their files; an empty
// object for every other path.
core::Json default_project_json_document(std::string_view relative_path);

// Parses the text of the project document at `relative_path` as exactly one
// JSON value: the one parse of every project file read. Errors are those of
// core::parse_json_file_text, naming the file by `relative_path`:
// "world-bible.json is not valid JSON (line 1, column 2).".
//
// A change record of world-bible.json is read without the history of its
// `before` and `after` entries (their `changeRecords`): that history is the
// list the record sits in. Files written before records were kept flat nest
// three levels deeper with every change of an entry; read this way they open
// whatever their depth, and their next write stores them flat.
core::Result<core::Json> parse_project_json_text(std::string_view relative_path, std::string_view text);

// The project's document at `relative_path`, served from the cache when
// fresh or renewed. Errors: the guard's text (a missing file or project
// folder is not an error), the read error's text (also for invalid UTF-8),
// and the errors of parse_project_json_text. The caller owns its copy.
core::Result<core::Json> read_project_json_file(std::string_view project_path, std::string_view relative_path);

// read_project_json_file without the copy: the cache's own document, shared
// and never changed. For a reader that looks at a large document (the index
// of a long book) without keeping it whole.
core::Result<std::shared_ptr<const core::Json>> read_project_json_shared(std::string_view project_path,
                                                                         std::string_view relative_path);

// read_project_json_file without the cache: the document is read from the
// disk, and neither served from nor stored in the cache. For a caller that
// must see the file as it is now (a read-modify-write under its document
// lock, a list kept per version of its file) and keeps no copy there.
core::Result<core::Json> read_project_json_file_from_disk(std::string_view project_path,
                                                          std::string_view relative_path);

// Drops the cached documents of the project in this process.
void invalidate_project_read_cache(std::string_view project_path);

// A counter that every invalidation of any project raises: a cache derived
// from project files keeps it with an entry and drops the entry once it
// changed, so a write through the studio is seen at once.
std::uint64_t project_read_generation();

}  // namespace talmosk::project_host
