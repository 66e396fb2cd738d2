// The per-project batch scheduler: the back end's record of each project's
// current batch run.
//
// The front end runs a batch's queue jobs itself and asks here for a job
// slot before each one. Per project id (used exactly as given) the scheduler
// keeps whether the run was cancelled, how many of its four slots are in use,
// and the ids of the production runs the batch has in flight, so that an
// abort can reach them through the chapter abort registry.
//
// Every operation finds or creates the project's entry (so even a query
// leaves one behind); entries live until the process ends and nothing is
// stored on disk. No operation fails.
//
// Thread-safety: one process-wide lock guards every entry, so each operation
// is atomic with respect to the others (no fifth slot is ever handed out).
// The scheduler lock is never held while the abort registry's lock is taken.
#pragma once

#include <cstdint>
#include <string_view>

namespace talmosk::runtime {

// Job slots of every project's batch run.
inline constexpr std::uint32_t kMaxBatchSlots = 4;

// Starts a new run: clears the cancel flag and forgets the registered run
// ids. Slots still counted in use stay counted.
void begin_batch_run(std::string_view project_id);

// Takes a slot: false when the run is cancelled or all slots are in use.
bool try_acquire_batch_slot(std::string_view project_id);

// Gives a slot back; with none in use the count stays 0.
void release_batch_slot(std::string_view project_id);

// Slots in use.
std::uint32_t count_batch_jobs_in_flight(std::string_view project_id);

bool is_batch_run_cancelled(std::string_view project_id);

// Adds or removes a production run id of the batch (idempotent both ways).
void register_batch_job_run(std::string_view project_id, std::string_view run_id);
void unregister_batch_job_run(std::string_view project_id, std::string_view run_id);

// Cancels the run, then raises the abort flag of every registered run id.
// The ids stay registered and no slot is released; slots come back only
// through release_batch_slot, and slots are refused until begin_batch_run.
void abort_batch_run(std::string_view project_id);

}  // namespace talmosk::runtime
