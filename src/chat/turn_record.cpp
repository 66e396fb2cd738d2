/*
 * Shapes the records a finished chat turn leaves: the text to display, the harness summary stored
 * with the assistant message, and the run trace row. build_chat_run_record assembles the row from
 * the turn result, with fixed fallbacks for provider and contract versions.
 * run_contract_profile_columns is applied last and may overwrite columns. record_chat_run_trace
 * stores that row and then queues a dev telemetry envelope, and only the store step can fail the
 * recording.
 */
#include "chat/turn_record.hpp"

#include <array>
#include <utility>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/unicode.hpp"
#include "db/run_summaries.hpp"
#include "db/run_traces.hpp"
#include "telemetry/dev_telemetry_outbox.hpp"
#include "telemetry/run_contract.hpp"

namespace talmosk::chat {
namespace {

using core::Json;

// A missing runContract or a missing key gives the fallback. For example, no promptVersion gives
// "chat-prompt-v1".
std::string contract_version(const Json& result, std::string_view key, std::string_view fallback) {
  const Json* contract = core::find_key(result, "runContract");
  if (!contract) return std::string(fallback);
  return core::string_at(*contract, key).value_or(std::string(fallback));
}

}  // namespace

std::string chat_reply_display_text(const Json& result) {
  // displayText wins unless it is missing or blank. Then assistantText is used, else an empty
  // string.
  if (auto display = core::string_at(result, "displayText"); display && !core::is_blank(*display)) return *display;
  return core::string_at(result, "assistantText").value_or("");
}

Json summarize_chat_harness(const Json& result, bool aborted) {
  Json summary{{"promptHarness", core::copy_key(result, "promptHarness")},
               {"responseHarness", core::copy_key(result, "responseHarness")}};
  // "partial" appears only for aborted turns, and strictProposalDisplay only when the result's
  // value is exactly true.
  if (aborted) summary["partial"] = true;
  if (const Json* capture = core::find_key(result, "proposalCapture")) summary["proposalCapture"] = *capture;
  if (core::bool_at(result, "strictProposalDisplay") == true) summary["strictProposalDisplay"] = true;
  return summary;
}

Json no_answer_harness(const Json& result, Json retry) {
  Json harness = summarize_chat_harness(result, false);
  // This outcome marker is what is_no_answer_record tests, so a message built with this harness is
  // recognised later.
  harness["outcome"] = std::string(kNoAnswerOutcome);
  harness["retry"] = std::move(retry);
  return harness;
}

bool is_no_answer_record(const Json& message) {
  const Json* harness = core::find_key(message, "harness");
  // A missing outcome compares unequal, so messages without a harness object are never no-answer
  // records.
  return harness != nullptr && harness->is_object() && core::string_at(*harness, "outcome") == kNoAnswerOutcome;
}

Json build_chat_run_record(db::AppDb& db, std::string_view project_id, const Json& settings, const Json& result,
                           std::string_view status, std::string_view created_at,
                           std::optional<std::int64_t> duration_ms) {
  // "unknown" when the result names no provider. The same value feeds both the profile id and the
  // model resolution.
  const std::string provider = core::string_at(result, "provider").value_or("unknown");
  // The settings are passed nested under a "settings" key as the source for model resolution.
  const Json settings_source{{"settings", settings}};
  Json record{{"runId", core::copy_key(result, "runId")},
              {"projectId", std::string(project_id)},
              {"chapterId", nullptr},
              {"task", "chat"},
              {"providerId", telemetry::run_contract_provider_profile_id(result, provider)},
              {"modelId", telemetry::resolve_run_model_id(settings_source, result, provider)},
              {"status", std::string(status)},
              {"promptVersion", contract_version(result, "promptVersion", "chat-prompt-v1")},
              {"harnessVersion", contract_version(result, "harnessVersion", "chat-harness-v2")},
              {"policyVersion", contract_version(result, "policyVersion", "chat-policy-v1")},
              {"metadata", db::build_chat_harness_report(db, result, provider, duration_ms)},
              {"createdAt", std::string(created_at)},
              {"updatedAt", core::get_unix_time_ms()}};
  const Json columns = telemetry::run_contract_profile_columns(result);
  // The profile columns are applied after the fields above, so a column with the same name
  // replaces them.
  for (const auto& [key, value] : columns.items()) record[key] = value;
  return record;
}

core::Result<void> record_chat_run_trace(db::AppDb& db, std::string_view project_id, const Json& settings,
                                         const Json& result, std::string_view status, std::string_view created_at,
                                         std::optional<std::int64_t> duration_ms) {
  const Json run = build_chat_run_record(db, project_id, settings, result, status, created_at, duration_ms);
  auto stored = db::record_run_trace(db, run);
  // A failed store is returned as-is, and no telemetry envelope is queued.
  if (!stored) return stored;
  // A failed enqueue is reported and the recording stands.
  if (auto queued = telemetry::enqueue_dev_telemetry_envelope(db, run, result); !queued) {
    core::log_line("dev telemetry enqueue failed: " + queued.error());
  }
  return {};
}

}  // namespace talmosk::chat
