/*
 * Keeps parsed project documents in a least-recently-used store keyed by resolved path, and serves
 * one again only while a fresh open and fstat show the same file identity. read looks up entries_
 * under mutex_, reads and parses with the lock released, then hands a vouched result to
 * keep_locked. Each Kept record holds its own iterator into uses_, so erase_locked removes the map
 * entry and the list node together and keeps bytes_ equal to the kept documents' total.
 */
#include "project_host/files/project_document_snapshots.hpp"

#include <utility>

#include "core/json_heap_bytes.hpp"
#include "core/unicode.hpp"
#include "project_host/files/project_read_cache.hpp"

namespace talmosk::project_host {

core::Result<SharedProjectDocument> ProjectDocumentSnapshots::read(std::string_view project_path,
                                                                   std::string_view relative_path) {
  auto file = StampedProjectFile::open(project_path, relative_path);
  if (!file) return core::fail(std::move(file.error()));
  SharedProjectDocument read{nullptr, file->stamp(), file->vouched(), 0};
  // Missing and blank files both come here: a fresh default document that is never kept.
  const auto as_default = [&read, relative_path] {
    read.document = std::make_shared<const core::Json>(default_project_json_document(relative_path));
    read.bytes = core::json_heap_bytes(*read.document);
    return read;
  };
  if (file->missing()) return as_default();
  const core::FileIdentity& identity = *file->stamp().identity;
  const std::string& key = file->resolved_path();
  {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(key);
    if (found != entries_.end()) {
      // A kept document is served only for the same identity and a read begun no earlier than the
      // one that kept it; otherwise the entry is erased so the parse below replaces it.
      if (found->second.identity == identity && file->read_started() >= found->second.read_started) {
        uses_.splice(uses_.begin(), uses_, found->second.use);
        read.document = found->second.document;
        read.bytes = found->second.bytes;
        return read;
      }
      erase_locked(found);
    }
  }
  // The mutex is released from here on, so two threads reading one file may both parse it.
  auto text = file->read_text();
  if (!text) return core::fail(std::move(text.error()));
  if (core::is_blank(*text)) return as_default();
  auto parsed = parse_project_json_text(relative_path, *text);
  if (!parsed) return core::fail(parsed.error());
  read.document = std::make_shared<const core::Json>(std::move(*parsed));
  read.bytes = core::json_heap_bytes(*read.document);
  if (read.vouched) {
    std::lock_guard lock(mutex_);
    keep_locked(key, Kept{identity, file->read_started(), read.document, read.bytes, {}});
  }
  return read;
}

void ProjectDocumentSnapshots::keep_locked(const std::string& key, Kept kept) {
  // Another thread may have kept the same file meanwhile: the later read wins.
  if (const auto found = entries_.find(key); found != entries_.end()) erase_locked(found);
  if (kept.bytes > max_bytes_) return;
  while (bytes_ + kept.bytes > max_bytes_) erase_locked(entries_.find(uses_.back()));
  uses_.push_front(key);
  // A list iterator stays valid through splices and other erasures, so erase_locked can later
  // unlink this exact node.
  kept.use = uses_.begin();
  bytes_ += kept.bytes;
  entries_.emplace(key, std::move(kept));
}

void ProjectDocumentSnapshots::erase_locked(std::map<std::string, Kept, std::less<>>::iterator found) {
  bytes_ -= found->second.bytes;
  uses_.erase(found->second.use);
  entries_.erase(found);
}

void ProjectDocumentSnapshots::drop(std::string_view resolved_path) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(resolved_path);
  if (found != entries_.end()) erase_locked(found);
}

std::size_t ProjectDocumentSnapshots::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

ProjectDocumentSnapshots& project_document_snapshots() {
  static ProjectDocumentSnapshots store(kProjectDocumentSnapshotBytes);
  return store;
}

core::Result<std::shared_ptr<const core::Json>> read_project_json_snapshot(std::string_view project_path,
                                                                           std::string_view relative_path) {
  auto read = project_document_snapshots().read(project_path, relative_path);
  if (!read) return core::fail(std::move(read.error()));
  return std::move(read->document);
}

void drop_project_json_snapshot(std::string_view resolved_path) { project_document_snapshots().drop(resolved_path); }

}  // namespace talmosk::project_host
