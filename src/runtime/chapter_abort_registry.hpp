// The process-wide registry of running chapter productions and their abort
// flags.
//
// A chapter production run is known by its run id. Its abort flag is a shared
// atomic boolean: the production's provider call watches it, and an abort
// (from the abort command or from the batch scheduler) sets it. The flag only
// ever goes from false to true. Holders keep the flag alive after its entry
// is removed, so a run that is being torn down never reads a dangling flag.
//
// The registry belongs with provider request dispatch, but that layer sits
// above the runtime while the batch scheduler here must reach the flags to
// abort a batch; so the registry lives in the runtime and the provider layer
// uses it from here.
//
// The same registry type serves other kinds of run that need a stop flag by
// run id (the chat's running replies keep their own instance), so ids of one
// kind never reach the flags of another.
//
// Thread-safety: one lock per registry guards its map and is held only for
// one map operation; the flags are read and written outside it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/json.hpp"

namespace talmosk::runtime {

using ChapterAbortFlag = std::shared_ptr<std::atomic<bool>>;

// Run id -> abort flag. Any thread.
class AbortFlagRegistry {
 public:
  // The run's flag; an id with no entry (matched exactly) gets a new clear
  // flag kept under that id. Never fails.
  ChapterAbortFlag get(std::string_view run_id);

  // Removes the run's entry when there is one. Holders keep their flag.
  void remove(std::string_view run_id);

  // Sets the flag of a run that has an entry; false (and nothing changes)
  // when the id has none.
  bool abort_if_present(std::string_view run_id);

 private:
  std::mutex mutex_;
  // Transparent lookup would need a custom hash; ids are short, so the
  // lookups copy them.
  std::unordered_map<std::string, ChapterAbortFlag> flags_;
};

// The run's abort flag; an id with no entry (matched exactly) gets a new
// clear flag that is kept under that id. Every caller asking for the same id
// while its entry exists shares one flag. Never fails.
ChapterAbortFlag get_chapter_abort_flag(std::string_view run_id);

// Removes the run's entry when there is one. Holders keep their flag.
void remove_chapter_abort_flag(std::string_view run_id);

// Asks the run to stop: sets its flag, creating the entry when the run has
// not started yet, so that a run starting later sees the abort at once. The
// entry stays. Answers {"aborted": true, "runId": run_id, "success": true}.
core::Json abort_chapter_production_run(std::string_view run_id);

// Sets the flag of a run that is running now (has an entry); false, and no
// entry is made, when it has none.
bool abort_running_chapter_production(std::string_view run_id);

}  // namespace talmosk::runtime
