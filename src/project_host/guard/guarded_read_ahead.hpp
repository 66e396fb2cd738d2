#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "project_host/guard/path_guard.hpp"

namespace talmosk::project_host {

// Guarded reads of many files of one project folder, handed out in order,
// with the reads done ahead on a few threads of their own. Reading a book's
// bodies one after another spends most of its time in the system calls of
// each file (open, stat, read, close); spread over threads they overlap
// with each other and with whatever the caller does with each text. Files
// are read in runs of `kRunLength` (one hand-off between threads per run,
// not per file), at most `kRunsAhead` runs held at once. The caller's own
// thread reads any run no helper has taken yet, so every file is read even
// when no helper thread can be started.
class GuardedReadAhead {
 public:
  static constexpr std::size_t kRunLength = 8;
  static constexpr std::size_t kRunsAhead = 8;
  // Fewer files than this are read on the caller's thread alone: starting
  // threads would cost more than it saves.
  static constexpr std::size_t kMinimumFilesForHelpers = 3 * kRunLength;

  // `folder` may be null (every file then reads as ""); it must outlive
  // this object. `helpers` is an upper bound on the threads started.
  GuardedReadAhead(const ProjectFolderReader* folder, std::vector<std::string> paths, std::size_t helpers);
  // Stops the helpers and waits for them; files not yet handed out are
  // left unread.
  ~GuardedReadAhead();
  GuardedReadAhead(const GuardedReadAhead&) = delete;
  GuardedReadAhead& operator=(const GuardedReadAhead&) = delete;

  // The text of the next path, as ProjectFolderReader::read_text reads it,
  // or "" when it cannot be read. Valid until the next call. Call at most
  // once per path. What a read threw (on whichever thread) is thrown here.
  const std::string& next();

  // Helper threads started: at most min(`helpers`, kRunsAhead - 1), none
  // below kMinimumFilesForHelpers files.
  std::size_t helper_count() const { return helpers_.size(); }

 private:
  struct Run {
    std::vector<std::string> texts;
    std::exception_ptr failure;  // thrown while reading it; thrown again to the caller
    bool ready = false;
  };
  std::size_t run_count() const { return (paths_.size() + kRunLength - 1) / kRunLength; }
  void read_run(std::size_t run);
  void help();

  const ProjectFolderReader* folder_;
  const std::vector<std::string> paths_;
  std::vector<Run> runs_;      // kRunsAhead slots; run r lies in slot r % kRunsAhead
  std::size_t next_path_ = 0;  // the caller's next path
  std::mutex mutex_;
  // Each side is woken only when the other has something for it.
  std::condition_variable slot_free_;   // helpers wait here for a slot
  std::condition_variable run_ready_;   // the caller waits here for its run
  std::size_t helpers_waiting_ = 0;
  bool caller_waiting_ = false;
  std::size_t claimed_ = 0;   // runs taken by a reader (helper or caller)
  std::size_t consumed_ = 0;  // runs handed out and released
  bool stopping_ = false;
  std::vector<std::jthread> helpers_;  // last: joined before the state above goes
};

}  // namespace talmosk::project_host
