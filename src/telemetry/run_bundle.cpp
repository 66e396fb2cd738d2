/*
 * Builds the debugging bundle for one stored run-trace row and guards its retrieval with the
 * internal-retrieve switch. retrieve_provider_run_bundle_command checks the switch first, loads
 * the row through db::get_run_trace, and passes it with the debug-full setting to
 * build_run_bundle. build_run_bundle copies the listed trace columns and redacts the metadata. It
 * adds a harness summary, a performance summary, an OTLP document built from the same row, the
 * redacted harness payload when asked for, and a collector query hint. The row is only read;
 * nothing is written back.
 */
#include "telemetry/run_bundle.hpp"

#include <array>
#include <string_view>

#include "db/app_settings.hpp"
#include "db/run_traces.hpp"
#include "run_trace_performance/performance_record.hpp"
#include "telemetry/commands.hpp"
#include "telemetry/json_redaction.hpp"
#include "telemetry/run_trace_otlp_document.hpp"

namespace talmosk::telemetry {

using core::Json;

namespace {

// Columns copied into "trace" in this order. otelTraceId and metadata are set after the loop
// because one is resolved from two places and the other is redacted.
constexpr std::array<std::string_view, 12> kTraceMembers{
    "runId",         "projectId",      "chapterId",     "task",      "providerId", "modelId",
    "status",        "promptVersion",  "harnessVersion", "policyVersion", "createdAt", "updatedAt"};

// False for any non-object, so callers can pass JSON of any type without checking it first.
bool has_member(const Json& value, std::string_view key) { return value.is_object() && value.contains(key); }

}  // namespace

// hasDebugPayload is true even when "harness" holds null, since only the key's presence is tested.
Json summarize_run_harness_for_bundle(const Json& metadata) {
  return Json{{"issueCount", core::copy_key(metadata, "issueCount")},
              {"warningCount", core::copy_key(metadata, "warningCount")},
              {"error", core::copy_key(metadata, "error")},
              {"hasDebugPayload", has_member(metadata, "harness")}};
}

Json build_run_bundle(const Json& row, bool debug_full) {
  const Json run_id_member = core::copy_key(row, "runId");
  // A missing or non-string runId becomes empty, so the hint then ends with
  // "gen_ai.conversation.id=" and nothing after it.
  const std::string run_id = run_id_member.is_string() ? run_id_member.get<std::string>() : std::string();
  // Metadata of any JSON type is kept as it is; only a missing key gives an empty object.
  const Json metadata = has_member(row, "metadata") ? row.at("metadata") : Json::object();

  // An empty trace id still counts as one, except in the collector hint.
  Json trace_id = core::copy_key(row, "otelTraceId");
  // The row's own column wins. For example, a numeric row value with "abc" in metadata resolves to
  // "abc", and anything that is still not a string becomes null.
  if (!trace_id.is_string()) trace_id = core::copy_key(metadata, "otelTraceId");
  if (!trace_id.is_string()) trace_id = nullptr;

  Json trace = Json::object();
  for (std::string_view key : kTraceMembers) trace[std::string(key)] = core::copy_key(row, key);
  trace["otelTraceId"] = trace_id;
  // Only the copy under "trace" is redacted; the summaries below read the unredacted metadata.
  trace["metadata"] = redact_sensitive_json_keys(std::nullopt, metadata);

  const Json performance = core::copy_key(metadata, "performance");
  const bool has_trace_id = trace_id.is_string() && !trace_id.get_ref<const std::string&>().empty();
  // With run "r1" and trace "abc", the hint is "service.name=tal-mosk-studio AND trace_id=abc AND
  // gen_ai.conversation.id=r1"; without a trace id, the middle clause is left out.
  std::string hint = "service.name=tal-mosk-studio AND ";
  if (has_trace_id) hint += "trace_id=" + trace_id.get<std::string>() + " AND ";
  hint += "gen_ai.conversation.id=" + run_id;

  return Json{{"runId", run_id},
              {"projectId", core::copy_key(row, "projectId")},
              {"otelTraceId", trace_id},
              {"trace", std::move(trace)},
              {"harnessSummary", summarize_run_harness_for_bundle(metadata)},
              {"performanceSummary",
               performance.is_null() ? Json(nullptr) : run_trace_performance::summarize_run_trace_performance(performance)},
              {"otelGraphTrace", build_run_trace_otlp_document(row)},
              {"debug", debug_full && has_member(metadata, "harness")
                            ? redact_sensitive_json_keys(std::nullopt, metadata.at("harness"))
                            : Json(nullptr)},
              {"collectorQueryHint", std::move(hint)}};
}

// The switch is checked before any database read. A lookup error is passed on, and a successful
// lookup with no row becomes the not-found message.
core::Result<Json> retrieve_provider_run_bundle_command(db::AppDb& db, std::string_view run_id) {
  if (!internal_run_retrieve_enabled(db)) return core::fail(std::string(kRunRetrieveDisabled));
  auto row = db::get_run_trace(db, run_id);
  if (!row) return core::fail(row.error());
  if (!*row) return core::fail("Run trace \"" + std::string(run_id) + "\" was not found.");
  return Json{{"success", true}, {"bundle", build_run_bundle(**row, db::is_debug_full_run_traces_enabled(db))}};
}

}  // namespace talmosk::telemetry
