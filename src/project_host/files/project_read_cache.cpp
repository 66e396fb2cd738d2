/*
 * Keeps parsed project documents in one process-wide map keyed by project path, a NUL and relative
 * path, so a project's documents sort together and can be dropped by prefix.
 * read_project_json_shared tries lookup first, then reads through the document snapshots and
 * stores the result with its stamp and byte size; read_project_json_file copies that shared
 * document out. lookup serves an entry inside its window directly and, past it, compares a fresh
 * file stamp outside the mutex before renewing. store evicts by a use counter until the byte bound
 * holds.
 */
#include "project_host/files/project_read_cache.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <utility>

#include "core/json_document.hpp"
#include "core/unicode.hpp"
#include "project_host/files/project_document_snapshots.hpp"

namespace talmosk::project_host {
namespace {

// Raised by every invalidate of any project, even one with no entries; project_read_generation
// reads it with acquire ordering.
std::atomic<std::uint64_t> read_generation{0};

enum class DefaultShape { List, Outline, WorldBible, StyleBible };

struct DefaultDocument {
  std::string_view relative_path;
  DefaultShape shape;
};

// Matched byte for byte, so a spelling such as "./terms.json" falls through to the empty object.
constexpr std::array<DefaultDocument, 8> kDefaultDocuments = {{
    {"terms.json", DefaultShape::List},
    {"chapters.json", DefaultShape::List},
    {"summaries.json", DefaultShape::List},
    {"characters.json", DefaultShape::List},
    {"decision-ledger.json", DefaultShape::List},
    {"outline.json", DefaultShape::Outline},
    {"world-bible.json", DefaultShape::WorldBible},
    {"style-bible.json", DefaultShape::StyleBible},
}};

core::Json build_default(DefaultShape shape) {
  using core::Json;
  switch (shape) {
    case DefaultShape::List: return Json::array();
    case DefaultShape::Outline:
      return Json{{"arcs", Json::array()}, {"chapters", Json::array()}, {"timelineNotes", Json::array()}};
    case DefaultShape::WorldBible:
      return Json{{"promptMemory", ""}, {"entries", Json::array()}, {"changeRecords", Json::array()}};
    case DefaultShape::StyleBible: return Json{{"project", ""}};
  }
  // Reached by no listed shape; it only gives every path out of the switch a value.
  return Json::object();
}

constexpr std::string_view kWorldBibleFile = "world-bible.json";

// The `changeRecords` of an entry copied into a change record (`before` or
// `after` of an element of a `changeRecords` list).
bool is_nested_change_history(const core::JsonReadPath& path, std::string_view key) {
  // A member passes the filter unless it is named changeRecords, lies at least three levels deep,
  // sits directly under a before or after object member, and has an array level named
  // changeRecords two levels further out.
  if (key != "changeRecords" || path.depth() < 3) return false;
  const std::string_view side = path.key(0);
  return !path.is_array(0) && (side == "before" || side == "after") && !path.is_array(1) && path.is_array(2) &&
         path.key(2) == "changeRecords";
}

std::string cache_key(std::string_view project_path, std::string_view relative_path) {
  std::string key(project_path);
  // The NUL separates the halves: "/Books/Novel" and "terms.json" give "/Books/Novel\0terms.json".
  key.push_back('\0');
  key.append(relative_path);
  return key;
}

}  // namespace

std::shared_ptr<const core::Json> ProjectReadCache::lookup(std::string_view project_path,
                                                           std::string_view relative_path) {
  const std::string key = cache_key(project_path, relative_path);
  // Taken once before the lock; it measures the age and becomes the new read time on renewal.
  const core::SystemTime now = core::now();
  // A copy, so the document pointer and stamp stay usable after the lock is released.
  Entry seen;
  {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(key);
    if (found == entries_.end()) return nullptr;
    // A clock that went backwards makes the entry's age unknown: read again.
    const auto age = now - found->second.read_at;
    if (age < std::chrono::seconds::zero()) return nullptr;
    // Example: read at 0 s, a lookup at 29.9 s is served; one at 30 s goes on to the stamp check.
    if (age < kProjectReadFreshFor) {
      found->second.last_use = ++uses_;
      return found->second.document;
    }
    if (!found->second.renewable) return nullptr;
    seen = found->second;
  }
  // Past its window: the file is looked at (not read) outside the lock.
  const std::optional<ProjectFileStamp> stamp = project_file_stamp_now(project_path, relative_path);
  // A missing stamp (file gone or unreadable) or a changed one answers null; the caller's next
  // read then replaces the entry through store.
  if (!stamp || !(*stamp == seen.stamp)) return nullptr;
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(key);
  // Dropped or replaced meanwhile: whoever did so decides what is served.
  if (found == entries_.end() || found->second.document != seen.document) return nullptr;
  // The renewed window starts at the time taken before the stamp check, not after it.
  found->second.read_at = now;
  found->second.last_use = ++uses_;
  return seen.document;
}

void ProjectReadCache::store(std::string_view project_path, std::string_view relative_path,
                             std::shared_ptr<const core::Json> document, const ProjectFileStamp& stamp,
                             bool stamp_vouched, std::size_t bytes) {
  const std::string key = cache_key(project_path, relative_path);
  Entry entry{std::move(document), core::now(), stamp, stamp_vouched, bytes, 0};
  std::lock_guard lock(mutex_);
  // The old entry goes first, so its bytes do not count against the new one, and an oversized
  // replacement still drops the stale document.
  if (const auto found = entries_.find(key); found != entries_.end()) erase_locked(found);
  // With bytes at most the bound, the loop below always ends: emptying the map brings bytes_ to
  // zero.
  if (bytes > max_bytes_) return;
  // The entries are few (a project's documents, for the projects open of
  // late), so the least recently used one is found by a walk.
  while (bytes_ + bytes > max_bytes_) {
    // The loop runs only while bytes_ is above zero, so the map is not empty here.
    erase_locked(std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
      return a.second.last_use < b.second.last_use;
    }));
  }
  entry.last_use = ++uses_;
  bytes_ += bytes;
  entries_.emplace(key, std::move(entry));
}

void ProjectReadCache::erase_locked(Entries::iterator found) {
  bytes_ -= found->second.bytes;
  entries_.erase(found);
}

std::size_t ProjectReadCache::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

// Raised before the erase, so a derived cache comparing the counter sees the change even before
// the entries are gone.
void ProjectReadCache::invalidate(std::string_view project_path) {
  read_generation.fetch_add(1, std::memory_order_acq_rel);
  // The NUL after the project path ends the prefix: /Books/Novel never drops
  // the documents of /Books/Novel2.
  const std::string prefix = cache_key(project_path, "");
  std::lock_guard lock(mutex_);
  // Keys with the prefix are contiguous in map order, starting at its lower bound.
  auto it = entries_.lower_bound(prefix);
  while (it != entries_.end() && it->first.starts_with(prefix)) erase_locked(it++);
}

ProjectReadCache& project_read_cache() {
  // Built on the first call, with thread-safe initialisation.
  static ProjectReadCache cache(kProjectReadCacheBytes);
  return cache;
}

core::Json default_project_json_document(std::string_view relative_path) {
  for (const DefaultDocument& row : kDefaultDocuments) {
    if (row.relative_path == relative_path) return build_default(row.shape);
  }
  return core::Json::object();
}

core::Result<core::Json> parse_project_json_text(std::string_view relative_path, std::string_view text) {
  // Only world-bible.json is parsed with the nested-history filter; every other file is parsed
  // whole.
  return core::parse_json_file_text(
      relative_path, text,
      relative_path == kWorldBibleFile ? core::JsonMemberFilter(is_nested_change_history) : nullptr);
}

core::Result<std::shared_ptr<const core::Json>> read_project_json_shared(std::string_view project_path,
                                                                         std::string_view relative_path) {
  ProjectReadCache& cache = project_read_cache();
  if (auto cached = cache.lookup(project_path, relative_path)) return cached;
  auto read = project_document_snapshots().read(project_path, relative_path);
  if (!read) return core::fail(std::move(read.error()));
  // The cache keeps its own reference to the document; the caller's pointer is then moved out.
  cache.store(project_path, relative_path, read->document, read->stamp, read->vouched, read->bytes);
  return std::move(read->document);
}

core::Result<core::Json> read_project_json_file(std::string_view project_path, std::string_view relative_path) {
  auto document = read_project_json_shared(project_path, relative_path);
  if (!document) return core::fail(std::move(document.error()));
  // A deep copy, so the caller may change it without touching the shared cached document.
  return core::Json(**document);
}

core::Result<core::Json> read_project_json_file_from_disk(std::string_view project_path,
                                                          std::string_view relative_path) {
  // Neither looks up nor stores, so a read-modify-write sees the file as it is now.
  auto file = StampedProjectFile::open(project_path, relative_path);
  if (!file) return core::fail(std::move(file.error()));
  auto text = file->read_text();
  if (!text) return core::fail(std::move(text.error()));
  // Blank text, whitespace included, reads as the path's default document rather than a parse
  // error.
  if (core::is_blank(*text)) return default_project_json_document(relative_path);
  return parse_project_json_text(relative_path, *text);
}

void invalidate_project_read_cache(std::string_view project_path) { project_read_cache().invalidate(project_path); }

std::uint64_t project_read_generation() { return read_generation.load(std::memory_order_acquire); }

}  // namespace talmosk::project_host
