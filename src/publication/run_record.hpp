// The shape every publication answer takes, and the run trace a publication
// operation leaves (task "deliver") beside the translation and chat runs.
// Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::publication {

inline constexpr std::string_view kInvalidWorkerPayload = "Invalid worker payload: expected object.";

// An object with a boolean `success`: unwrapped (false becomes its `error`,
// else `detail`, else "Request failed."). Any other object: a copy with
// `success` true added (a non-boolean `success` of its own is kept). Anything
// else: kInvalidWorkerPayload.
core::Result<core::Json> normalize_publication_result(core::Json value);

// The failure a reply reports of itself: when its `ok` or `success` is the
// boolean false, its `error` (else `detail`, trimmed and non-blank) or
// "Request failed."; none otherwise.
std::optional<std::string> reported_failure_text(const core::Json& reply);

// The elapsed milliseconds between two decimal Unix-millisecond texts (a
// text that does not read as a signed 64-bit integer counts as 0), never
// below 0.
std::int64_t elapsed_ms_between(std::string_view start_ms, std::string_view end_ms);

// Records one publication run, "deliver-<operation>-<now ms>", through
// record_run_trace: status "completed" unless the result's validation.ok
// (else response.ok) is false, providerId the plan's string destinationId
// (else "unknown"), metadata {ok, operation, publishPlan, packageId,
// durationMs (only when given, floored at 0)}. Answers the run id or the
// store's error.
core::Result<std::string> record_publication_run_trace(db::AppDb& db, std::string_view project_id,
                                                       const core::Json& publish_plan, std::string_view operation,
                                                       const core::Json& result, std::string_view started_at,
                                                       std::optional<std::int64_t> duration_ms);

// When a publish plan was given, records the operation's run with the time
// elapsed since `started_at`; a failed recording is ignored (it never changes
// the operation's answer).
void record_planned_publication_run(db::AppDb& db, std::string_view project_id,
                                    const std::optional<core::Json>& publish_plan, std::string_view operation,
                                    const core::Json& result, std::string_view started_at);

}  // namespace talmosk::publication
