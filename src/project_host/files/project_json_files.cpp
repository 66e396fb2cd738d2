/*
 * Writes and updates project JSON documents and, after each successful write or backup restore,
 * drops the project's cached reads in this process and asks the worker to drop its own.
 * update_project_json_file serialises the read-modify-write of one document behind its document
 * lock and checks the write gate. It then reads the document from disk, lets the caller's function
 * produce a replacement or none, writes it atomically and runs an optional hook. Other helpers
 * free large documents on a background task and fill a provider payload with five context
 * documents.
 */
#include "project_host/files/project_json_files.hpp"

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "core/unicode.hpp"
#include "project_host/files/project_backups.hpp"
#include "project_host/files/project_file_locks.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "project_host/files/project_write_gate.hpp"
#include "project_host/files/project_writes.hpp"
#include "runtime/blocking_tasks.hpp"
#include "runtime/worker_calls.hpp"

namespace talmosk::project_host {
namespace {

struct ContextDocument {
  std::string_view key;
  std::string_view relative_path;
};

// Each pair names the payload key that receives the parsed contents of the relative file.
constexpr std::array<ContextDocument, 5> kProviderContextDocuments = {{
    {"worldBible", "world-bible.json"},
    {"styleBible", "style-bible.json"},
    {"characters", "characters.json"},
    {"glossary", "terms.json"},
    {"summaries", "summaries.json"},
}};

void drop_cached_reads(std::string_view project_path) {
  invalidate_project_read_cache(project_path);
  runtime::spawn_invalidate_project_read_caches(project_path);
}

}  // namespace

core::Result<void> save_world_bible_file(std::string_view project_path, const core::Json& world_bible) {
  const std::string text = core::to_pretty_json(world_bible);
  // The world bible is always written with a backup.
  auto written = write_project_file_atomic(project_path, "world-bible.json", text, /*force_backup=*/true);
  if (!written) return core::fail(display_project_path_error(written.error()));
  drop_cached_reads(project_path);
  return {};
}

core::Result<core::Json> update_project_json_file(std::string_view project_path, std::string_view relative_path,
                                                  const ProjectJsonUpdate& update, bool force_backup,
                                                  const ProjectJsonAfterWrite& after_write) {
  ProjectDocumentLock hold(project_path, relative_path);
  // Begun once the lock is held: one already merging when the studio stops
  // writes its result, those still queued on the lock are refused.
  auto admitted = admit_project_write();
  if (!admitted) return core::fail(admitted.error());
  // A cached copy may predate a write made a moment ago by another process:
  // the document is read from the disk, and the project's cached reads are
  // dropped (the unchanged answer below reads afresh).
  invalidate_project_read_cache(project_path);
  auto current = read_project_json_file_from_disk(project_path, relative_path);
  if (!current) return core::fail(current.error());
  auto next = update(std::move(*current));
  if (!next) return core::fail(next.error());
  // An update that answers no document writes nothing and answers the current document through the
  // ordinary read.
  if (!*next) return read_project_json_file(project_path, relative_path);
  const std::string text = core::to_pretty_json(**next);
  auto written = write_project_file_atomic(project_path, relative_path, text, force_backup);
  if (!written) return core::fail(display_project_path_error(written.error()));
  // Caches are dropped only after the write succeeded; a failed write leaves them in place.
  drop_cached_reads(project_path);
  if (after_write) {
    // A failing hook turns the result into its error even though the new document is already on
    // disk.
    if (auto done = after_write(); !done) return core::fail(done.error());
  }
  return std::move(**next);
}

void release_project_document(core::Json document) {
  // A scalar or an empty container frees in no time: no thread hop.
  if (!document.is_structured() || document.empty()) return;
  // Moving the document into a shared pointer owned by the task makes its destructor run on the
  // task's thread, not the caller's.
  runtime::spawn_task([held = std::make_shared<core::Json>(std::move(document))]() mutable { held.reset(); });
}

core::Result<core::Json> restore_project_backup_from_path(std::string_view project_path,
                                                          std::string_view relative_path,
                                                          std::string_view backup_path) {
  auto restored = restore_backup_file(project_path, relative_path, backup_path);
  if (!restored) return core::fail(display_project_path_error(restored.error()));
  drop_cached_reads(project_path);
  return core::Json{{"success", true}, {"restoredBackup", *restored}};
}

core::Result<core::Json> load_provider_project_context(core::Json payload) {
  const auto project_path = core::string_at(payload, "projectPath");
  // With no projectPath, or a blank one, the payload comes back unchanged, without context
  // documents.
  if (!project_path || core::is_blank(*project_path)) return payload;
  for (const ContextDocument& document : kProviderContextDocuments) {
    auto read = read_project_json_file(*project_path, document.relative_path);
    // The first failed read fails the whole call, and the documents added before it are discarded
    // with the payload.
    if (!read) return core::fail(read.error());
    payload[std::string(document.key)] = std::move(*read);
  }
  return payload;
}

}  // namespace talmosk::project_host
