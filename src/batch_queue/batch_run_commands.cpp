/*
 * Project-scoped batch run commands that forward to the process-wide batch scheduler in runtime.
 * Each first passes through one shared project id check, then answers a small success object. The
 * scheduler's own state decides cancellation, slot counts and jobs in flight.
 */
#include "batch_queue/commands.hpp"

#include "core/unicode.hpp"
#include "db/project_library.hpp"
#include "runtime/batch_scheduler.hpp"

namespace talmosk::batch_queue {
namespace {

// The answer is a view into the caller's string, so it lives only as long as the argument does; an
// id of only white space trims to empty and fails with db::kProjectIdRequired.
core::Result<std::string_view> required_project_id(std::string_view project_id) {
  const std::string_view trimmed = core::trim_white_space(project_id);
  if (trimmed.empty()) return core::fail(std::string(db::kProjectIdRequired));
  return trimmed;
}

const core::Json kSuccess = {{"success", true}};

}  // namespace

core::Result<core::Json> begin_batch_queue_run(std::string_view project_id) {
  auto id = required_project_id(project_id);
  if (!id) return core::fail(id.error());
  runtime::begin_batch_run(*id);
  return kSuccess;
}

core::Result<core::Json> abort_queue_batch(std::string_view project_id) {
  auto id = required_project_id(project_id);
  if (!id) return core::fail(id.error());
  runtime::abort_batch_run(*id);
  return kSuccess;
}

core::Result<core::Json> is_batch_queue_cancelled_command(std::string_view project_id) {
  auto id = required_project_id(project_id);
  if (!id) return core::fail(id.error());
  return core::Json{{"success", true}, {"cancelled", runtime::is_batch_run_cancelled(*id)}};
}

core::Result<core::Json> acquire_batch_job_slot(std::string_view project_id) {
  auto id = required_project_id(project_id);
  if (!id) return core::fail(id.error());
  const bool cancelled = runtime::is_batch_run_cancelled(*id);
  // The && short-circuits, so a cancelled run never tries for a slot. inFlight is read after the
  // attempt: with 2 slots in use and one taken, it answers 3.
  const bool acquired = !cancelled && runtime::try_acquire_batch_slot(*id);
  return core::Json{{"success", true},
                    {"acquired", acquired},
                    {"cancelled", cancelled},
                    {"inFlight", runtime::count_batch_jobs_in_flight(*id)}};
}

core::Result<core::Json> release_batch_job_slot(std::string_view project_id) {
  auto id = required_project_id(project_id);
  if (!id) return core::fail(id.error());
  runtime::release_batch_slot(*id);
  return kSuccess;
}

}  // namespace talmosk::batch_queue
