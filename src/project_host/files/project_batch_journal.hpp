// The journal that makes a batch write one unit, and the recovery of writes
// that a killed process left behind.
//
// A batch of two or more files, or one that removes files, writes its journal
// before it stages anything: `<project>/.tal-mosk/batches/<id>.json`, naming
// every staging file and its target and every file the batch removes once
// its writes are in place (paths relative to the project), flushed to disk.
// The batch holds an exclusive `flock` on the journal for as long as it runs,
// so any process can tell a live batch from one that was cut short. When every entry is staged
// it creates the ready marker `<id>.ready` beside the journal (flushed, with
// its folder); after its last rename and its removals, or after a failure it
// cleaned up, it removes the marker and the journal.
//
// Recovery takes every journal that nobody holds:
//   - with its ready marker, every staged file still present is renamed over
//     its target (the batch rolls forward; the entries already renamed are
//     the ones whose staging file is gone), then every file it names for
//     removal that is still there is removed as the batch would have
//     (remove_batch_file_unlocked in project_write_support.hpp);
//   - without it, nothing was replaced yet: the staged files are removed.
// Every path a journal names passes the project path guard; a staging path
// must be a batch staging name and a removal must lie in the chapter bodies'
// folder (kRemovableFilesFolder), and is backed up before it goes. A journal
// that cannot be read is removed.
//
// The sweep then removes every staging file of the project (`*.tmp-write`,
// `*.tmp-batch-<digits>`, outside `.tal-mosk` but for the folders named
// below, links not followed) that no held journal names, that no write of
// this process is using and whose `flock` no export holds. A single
// write of another process on the same project can lose its staging file to
// a sweep; that write then fails and its target keeps its old content. A
// sweep of a load also takes the temporaries older studios left in the
// export folder (export_writes.hpp).
//
// Thread-safe. A journal is owned by the batch that began it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "project_host/guard/path_guard.hpp"

namespace talmosk::project_host {

// One entry of a journal: paths relative to the project folder.
struct JournalEntry {
  std::string staging;
  std::string target;
};

class BatchJournal {
 public:
  // Writes and locks a new journal naming `entries` and the files the batch
  // removes after its renames (`removals`). Fails with the guard's error when
  // the journal folder leads out of the project.
  static ProjectPathResult<BatchJournal> begin(std::string_view project_path, std::vector<JournalEntry> entries,
                                               const std::vector<std::string>& removals = {});

  BatchJournal(BatchJournal&& other) noexcept;
  BatchJournal& operator=(BatchJournal&&) = delete;
  BatchJournal(const BatchJournal&) = delete;
  BatchJournal& operator=(const BatchJournal&) = delete;
  // Releases the lock and leaves the files: a batch that ends without
  // finish() is recovered like one whose process died.
  ~BatchJournal();

  // Every entry is staged: from now on recovery rolls the batch forward.
  ProjectPathResult<void> mark_ready();

  // Removes the marker and the journal and releases the lock.
  void finish();

 private:
  BatchJournal(std::string journal_path, int fd);
  std::string journal_path_;
  int fd_ = -1;
};

// Where the world extraction keeps the answers a run paid for: inside the
// data folder, yet swept like the project's own files.
inline constexpr std::string_view kWorldExtractionKeepFolder = ".tal-mosk/world-extraction";

// True for the names staging files carry: `<stem>.tmp-write` and
// `<stem>.tmp-batch-<digits>`.
bool is_staging_file_name(std::string_view file_name);

// What one recovery did.
struct RecoveryOutcome {
  std::size_t batches_completed = 0;  // rolled forward
  std::size_t batches_discarded = 0;  // cut short before they were ready
  std::size_t staging_files_swept = 0;
};

enum class StagingSweep {
  AfterRecovery,  // sweep only when a journal was found: what a write does
  Always,         // what loading a project does
};

// Completes or discards every journal of the project that nobody holds, then
// sweeps staging files as `sweep` says. A project without a journal folder
// costs one look-up. Fails only when the journal folder leads out of the
// project or cannot be read.
ProjectPathResult<RecoveryOutcome> recover_interrupted_writes(std::string_view project_path, StagingSweep sweep);

// Marks a staging file as in use by this process for the object's lifetime,
// so a sweep never removes it under a running write.
class LiveStagingFile {
 public:
  explicit LiveStagingFile(std::string path);
  ~LiveStagingFile();
  LiveStagingFile(LiveStagingFile&& other) noexcept;
  LiveStagingFile& operator=(LiveStagingFile&&) = delete;
  LiveStagingFile(const LiveStagingFile&) = delete;
  LiveStagingFile& operator=(const LiveStagingFile&) = delete;

 private:
  std::string path_;
};

}  // namespace talmosk::project_host
