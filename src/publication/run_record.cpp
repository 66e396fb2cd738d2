/*
 * Turns publication worker replies into the common answer shape and records each publication
 * operation as a "deliver" run trace. normalize_publication_result and reported_failure_text read
 * a reply's boolean `success` or `ok` through the provider envelope helpers.
 * record_publication_run_trace derives the outcome and package id from the result and writes one
 * run row. record_planned_publication_run wraps it: it computes the elapsed time from the start
 * and end Unix-millisecond texts with elapsed_ms_between and drops any store error, so a failed
 * trace never changes the answer. Nothing is kept between calls.
 */
#include "publication/run_record.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/clock.hpp"
#include "core/decimal_text.hpp"
#include "db/run_traces.hpp"
#include "provider/wire/envelopes.hpp"

namespace talmosk::publication {
namespace {

// One label fills the prompt, harness and policy version columns of every publication run.
constexpr std::string_view kPublishPlanVersion = "publish-plan:v1";

// validation.ok first, then response.ok; true when neither is a boolean.
bool publication_outcome(const core::Json& result) {
  // The order matters, because a boolean validation.ok decides even when a response is present:
  // {validation:{ok:true}, response:{ok:false}} gives true. A holder with no boolean ok falls
  // through to the next pointer.
  for (const char* pointer : {"/validation", "/response"}) {
    const core::Json* holder = core::find_key_path(result, pointer);
    if (auto ok = holder ? core::bool_at(*holder, "ok") : std::nullopt) return *ok;
  }
  // A result that reports neither counts as a success, so its run is stored as "completed".
  return true;
}

// package.id when the package has one (whatever it holds), else response.importId when present, else null.
core::Json publication_package_id(const core::Json& result) {
  // package.id is answered whatever JSON it holds, null included, and then response.importId is
  // never consulted.
  if (const core::Json* package = core::find_key(result, "package")) {
    if (const core::Json* id = core::find_key(*package, "id")) return *id;
  }
  if (const core::Json* response = core::find_key(result, "response")) {
    if (const core::Json* id = core::find_key(*response, "importId")) return *id;
  }
  // This becomes a JSON null packageId in the run metadata.
  return nullptr;
}

}  // namespace

core::Result<core::Json> normalize_publication_result(core::Json value) {
  // Arrays, strings, numbers and null replies are all rejected with the fixed text.
  if (!value.is_object()) return core::fail(std::string(kInvalidWorkerPayload));
  // The optional is tested for presence, not for its value: a `success` of false also goes through
  // the unwrap, which turns it into the failure.
  if (core::bool_at(value, "success")) return provider::unwrap_success_envelope(std::move(value));
  // `success` is set first so that a non-boolean `success` copied from the reply overwrites it:
  // {"success":"yes","a":1} stays {"success":"yes","a":1}.
  core::Json normalized = {{"success", true}};
  for (auto& [key, member] : value.items()) normalized[key] = std::move(member);
  return normalized;
}

std::optional<std::string> reported_failure_text(const core::Json& reply) {
  // Comparing the optional with false holds only for a boolean false; a missing, true or
  // non-boolean `ok` goes on to the next check.
  if (core::bool_at(reply, "ok") == false) {
    auto refused = provider::unwrap_ok_envelope(reply);
    // The envelope helper turns the false reply into its error text; should it accept the reply
    // instead, the fixed text is used.
    return refused ? std::string("Request failed.") : refused.error();
  }
  // `ok` is checked first, so a reply with both flags false reports through the ok envelope.
  if (core::bool_at(reply, "success") == false) {
    auto refused = provider::unwrap_success_envelope(reply);
    return refused ? std::string("Request failed.") : refused.error();
  }
  return std::nullopt;
}

std::int64_t elapsed_ms_between(std::string_view start_ms, std::string_view end_ms) {
  // An unreadable text counts as 0: start "abc" and end "1500" give 1500.
  const std::int64_t start = core::parse_signed_decimal(start_ms).value_or(0);
  const std::int64_t end = core::parse_signed_decimal(end_ms).value_or(0);
  // A clock that went backwards gives 0 rather than a negative span.
  if (end < start) return 0;
  // Two far-apart texts would overflow the difference; such a run took no time we can tell.
  if (start < 0 && end > std::numeric_limits<std::int64_t>::max() + start) return 0;
  // For example, "1000" and "1250" give 250.
  return end - start;
}

core::Result<std::string> record_publication_run_trace(db::AppDb& db, std::string_view project_id,
                                                       const core::Json& publish_plan, std::string_view operation,
                                                       const core::Json& result, std::string_view started_at,
                                                       std::optional<std::int64_t> duration_ms) {
  // The same clock text forms the run id's suffix and the updatedAt stamp.
  const std::string now = core::get_unix_time_ms();
  std::string run_id = "deliver-" + std::string(operation) + "-" + now;
  const bool ok = publication_outcome(result);
  core::Json metadata = {{"ok", ok},
                         {"operation", operation},
                         {"publishPlan", publish_plan},
                         {"packageId", publication_package_id(result)}};
  // A negative duration is stored as 0; when no duration is given, the key is left out entirely.
  if (duration_ms) metadata["durationMs"] = std::max<std::int64_t>(*duration_ms, 0);
  // The run is not tied to a chapter, modelId carries the operation name, and createdAt is the
  // caller's start text.
  core::Json run = {{"runId", run_id},
                    {"projectId", project_id},
                    {"chapterId", nullptr},
                    {"task", "deliver"},
                    {"providerId", core::string_at(publish_plan, "destinationId").value_or("unknown")},
                    {"modelId", operation},
                    {"status", ok ? "completed" : "blocked"},
                    {"promptVersion", kPublishPlanVersion},
                    {"harnessVersion", kPublishPlanVersion},
                    {"policyVersion", kPublishPlanVersion},
                    {"metadata", std::move(metadata)},
                    {"createdAt", started_at},
                    {"updatedAt", now}};
  // The run id is answered only after the store has accepted the row; the store's error is passed
  // through unchanged.
  if (auto stored = db::record_run_trace(db, std::move(run)); !stored) return core::fail(stored.error());
  return run_id;
}

void record_planned_publication_run(db::AppDb& db, std::string_view project_id,
                                    const std::optional<core::Json>& publish_plan, std::string_view operation,
                                    const core::Json& result, std::string_view started_at) {
  // Without a publish plan no trace is written at all.
  if (!publish_plan) return;
  // This is taken once the operation's result exists, so the duration spans the whole operation.
  const std::string finished_at = core::get_unix_time_ms();
  (void)record_publication_run_trace(db, project_id, *publish_plan, operation, result, started_at,
                                     elapsed_ms_between(started_at, finished_at));
}

}  // namespace talmosk::publication
