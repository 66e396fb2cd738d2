// Resuming a production session that a killed run left behind.
//
// A run can be killed at any point: waiting for its act, just after a model
// answer was applied, between two slices, or before its first act was asked
// for. Whatever it left, the stored session goes on from there: an ended
// session (its proposal saved) answers its result and nothing runs again; one
// waiting for its act runs the act pass; any other walks on from the node of
// its last checkpoint, then runs the act pass when the walk reaches an act.
// So a paid answer (a slice's text, the chapter's translation) is never asked
// for again once it was stored, and becomes the session's one proposal.
//
// Two resumes of one session never run side by side, whether in one process
// or in two: each holds a lock of the session, an open-file-description lock
// on one byte of "<app.db>.production-runs.lock" (released by the system when
// its holder ends, killed or not), and the second waits for the first and
// then finds the session as the first left it.
//
// Runs on the caller's thread and blocks it for the provider calls.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"
#include "production_graph/orchestrator/production_progress.hpp"

namespace talmosk::production_graph {

// The run lock of one session (see the header): held from `acquire` until it
// is destroyed. A start holds it from before its session is first stored, a
// resume for the whole resume, so a resume of a run still going waits for
// it and then finds the session as it ended. A database without a file (in
// memory) takes no lock.
class ProductionSessionLock {
 public:
  static core::Result<ProductionSessionLock> acquire(db::AppDb& db, std::string_view session_id);
  ProductionSessionLock(ProductionSessionLock&&) noexcept;
  ProductionSessionLock& operator=(ProductionSessionLock&&) noexcept;
  ~ProductionSessionLock();

 private:
  struct Held;
  explicit ProductionSessionLock(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

// Resumes the stored session `session_id` (see the header) and answers the
// session result, the act pass's result, or a stop result while a retrieve
// round is awaited. Progress goes to `progress` when given.
core::Result<core::Json> resume_production_session_with_provider(db::AppDb& db,
                                                                 const std::optional<ProductionProgressSink>& progress,
                                                                 std::string_view session_id);

}  // namespace talmosk::production_graph
