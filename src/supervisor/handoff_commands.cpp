// The supervisor's hand-off commands over the dispatch pipeline and the runs
// store.
#include "core/unicode.hpp"
#include "db/supervisor_runs.hpp"
#include "supervisor/commands.hpp"
#include "supervisor/dispatch_pipeline.hpp"
#include "supervisor/handoff_inputs.hpp"

namespace talmosk::supervisor {

using core::Json;

namespace {

// Number of runs listed when the caller gives no limit.
constexpr std::uint32_t kDefaultRunListLimit = 20;

// A refused pipeline answer is returned unchanged as a success value, not as an error, and nothing
// is stored for it.
core::Result<Json> dispatch_and_record_supervisor_run(db::AppDb& db, const Json& request) {
  Json answer = run_supervisor_dispatch_pipeline(request);
  const Json* ok = core::find_key(answer, "ok");
  if (ok == nullptr || *ok != Json(true)) return answer;
  const Json* record = core::find_key(answer, "record");
  if (record == nullptr) return core::fail("Supervisor dispatch record missing.");
  {
    // The lock is held only for the upsert and is released before the answer is trimmed.
    auto lock = db.lock();
    if (!lock) return core::fail(lock.error());
    if (auto stored = db::upsert_supervisor_run(lock->connection(), *record); !stored) {
      return core::fail(stored.error());
    }
  }
  // The record is stored but not echoed back to the caller.
  answer.erase("record");
  return answer;
}

// The next step the page is offered after a child graph's outcome; the
// status is compared exactly.
Json suggest_supervisor_next_action(std::string_view status) {
  if (status == "failed") {
    return Json{{"kind", "retry_or_review"}, {"message", "Review child graph outcome or retry the action."}};
  }
  if (status == "cancelled") return Json{{"kind", "none"}, {"message", "Supervisor handoff was cancelled."}};
  return Json{{"kind", "none"}};
}

}  // namespace

core::Result<Json> list_supervisor_runs_command(db::AppDb& db, const std::optional<std::string>& project_id,
                                                std::optional<std::uint32_t> limit) {
  auto lock = db.lock();
  if (!lock) return core::fail(lock.error());
  auto runs = db::list_supervisor_run_rows(lock->connection(), project_id, limit.value_or(kDefaultRunListLimit));
  if (!runs) return core::fail(runs.error());
  return Json{{"success", true}, {"runs", std::move(*runs)}};
}

core::Result<Json> dispatch_supervisor_handoff_command(db::AppDb& db, const Json& input) {
  auto read = read_supervisor_dispatch_input(input);
  // Input that reads as a dispatch record is rewritten first (absent optionals as null, all seven
  // readiness flags listed); input that does not read is passed on raw, and the pipeline still
  // decides on it.
  return dispatch_and_record_supervisor_run(db, read ? write_supervisor_dispatch_input(*read) : input);
}

// Takes the same path as the general dispatch command.
core::Result<Json> dispatch_supervisor_production_handoff_command(db::AppDb& db, const Json& input) {
  return dispatch_supervisor_handoff_command(db, input);
}

core::Result<Json> observe_supervisor_handoff_command(db::AppDb& db, const Json& input) {
  auto read = read_supervisor_observe_input(input);
  if (!read) return core::fail("Invalid supervisor observe input: " + read.error());
  // Fields are trimmed after the typed read, and a blank parent id fails before the lock is taken;
  // the status is stored trimmed and may be blank.
  const std::string parent_run_id(core::trim_white_space(read->parent_run_id));
  if (parent_run_id.empty()) return core::fail("parentRunId is required.");
  const std::string status(core::trim_white_space(read->status));
  auto lock = db.lock();
  if (!lock) return core::fail(lock.error());
  // The whole raw input goes along with the trimmed parent id and status.
  if (auto recorded = db::record_supervisor_child_outcome(lock->connection(), parent_run_id, status, input);
      !recorded) {
    return core::fail(recorded.error());
  }
  return Json{{"success", true},
              {"parentRunId", parent_run_id},
              {"status", status},
              {"nextAction", suggest_supervisor_next_action(status)}};
}

core::Result<Json> observe_supervisor_production_handoff_command(db::AppDb& db, const Json& input) {
  return observe_supervisor_handoff_command(db, input);
}

core::Result<Json> confirm_supervisor_pending_command(db::AppDb& db, const Json& input) {
  auto read = read_supervisor_confirm_input(input);
  if (!read) return core::fail("Invalid supervisor confirm input: " + read.error());
  // A blank confirm id is rejected before the database lock is taken.
  const std::string confirm_id(core::trim_white_space(read->confirm_id));
  if (confirm_id.empty()) return core::fail("confirmId is required.");
  auto lock = db.lock();
  if (!lock) return core::fail(lock.error());
  if (auto confirmed = db::confirm_supervisor_pending_confirm(lock->connection(), confirm_id); !confirmed) {
    return core::fail(confirmed.error());
  }
  return Json{{"success", true}, {"confirmId", confirm_id}, {"status", "confirmed"}};
}

}  // namespace talmosk::supervisor
