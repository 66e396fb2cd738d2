// The memory graph: the run of one chapter summary. Three nodes in a fixed
// order, walked by the one graph engine: `act` sends the prepared prompts to
// the provider (the direct prompt act), `record_run` stores the run in
// run_traces, `complete` ends the run.
//
// The state lives for one run only and is never stored; what outlives it is
// the run_traces row (and whatever the provider path stores itself, such as
// a pending egress confirmation). A failed act ends the run with its error
// and records nothing. Runs on the caller's thread, which must not hold a
// DbLock.
#pragma once

#include <chrono>
#include <cstdint>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::memory_graph {

// The summary act's fixed settings.
inline constexpr double kSummarizeTemperature = 0.2;
inline constexpr std::uint32_t kSummarizeMaxOutputTokens = 4096;

// Runs the three nodes over `prepared` ({"request": ...}) and answers the
// final result: the act's reply envelope with the recorded run's `runId`
// (none when recording failed). Errors: the act's.
core::Result<core::Json> run_memory_graph(const core::Json& prepared, db::AppDb& db);

// Whole milliseconds from `start` to now on the monotonic clock, saturating
// at the largest signed 64-bit value.
std::int64_t elapsed_ms_since(std::chrono::steady_clock::time_point start);

}  // namespace talmosk::memory_graph
