/*
 * Works out how many attempts and how much time a cloud provider call gets, sorts failure texts
 * into passing and lasting ones, and sends retry progress to whatever watcher the calling thread
 * has set up. The settings readers check hints first and the environment second, on every call;
 * the classifier walks a fixed keyword table. Progress state lives in three thread-local slots: a
 * consult sink and a consult identity, which ConsultProgressScope saves and restores, and a
 * pointer to the innermost ChapterProductionProgressScope, which chains to the scope it hides.
 */
#include "provider/client/retry_policy.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

#include "core/env.hpp"
#include "core/unicode.hpp"
#include "project_host/chapters/progress_events.hpp"
#include "runtime/event_bus.hpp"
#include "provider/client/catalog.hpp"

namespace talmosk::provider {
namespace {

constexpr std::uint32_t kAttemptCap = 10;
constexpr std::uint32_t kDefaultAttempts = 5;
constexpr std::uint64_t kBudgetFloorMs = 5000;
constexpr std::uint64_t kBudgetCapMs = 180000;
constexpr std::uint64_t kDefaultBudgetMs = 75000;

// Absent when unset, not valid UTF-8 or not a plain decimal within `max`.
std::optional<std::uint64_t> read_decimal_env(std::string_view name, std::uint64_t max) {
  const auto raw = core::read_env_text(std::string(name).c_str());
  if (!raw) return std::nullopt;
  return parse_plus_decimal(*raw, max);
}

// Each step holds up to 21 keywords, which is the length of the longest list; shorter lists are
// padded with empty views, and the classifier skips those.
struct KeywordStep {
  std::array<std::string_view, 21> keywords;
  bool retryable;
};

// Walked in order; the first step with a keyword in the text decides.
constexpr std::array<KeywordStep, 3> kClassifierSteps{{
    {{"401", "403", "unauthorized", "forbidden"}, false},
    {{"api key"}, false},
    {{"model is busy", "model busy", "overloaded", "high demand", "try again later", "temporarily unavailable",
      "service unavailable", "429", "rate limit", "500", "502", "503", "504", "server error", "timeout", "timed out",
      "network", "fetch failed", "econnreset", "enotfound", "request failed"},
     true},
}};

// Each thread starts with empty slots and never sees another thread's values.
thread_local std::optional<ConsultProgressSink> consult_sink_slot;
thread_local std::optional<ConsultProgressIdentity> consult_identity_slot;
thread_local ChapterProductionProgressScope* current_production_scope = nullptr;

}  // namespace

std::uint32_t read_provider_max_attempts(const std::optional<ProviderRetryHints>& hints) {
  // A hint of 0 counts as absent and falls through to the environment, while a hint of 12 becomes
  // 10. Taking the min with 10 keeps the narrowing cast exact.
  if (hints && hints->max_attempts && *hints->max_attempts > 0) return std::min(*hints->max_attempts, kAttemptCap);
  const auto env = read_decimal_env(kMaxRetriesEnv, std::numeric_limits<std::uint32_t>::max());
  if (env && *env > 0) return static_cast<std::uint32_t>(std::min<std::uint64_t>(*env, kAttemptCap));
  return kDefaultAttempts;
}

std::uint64_t read_provider_retry_budget(const std::optional<ProviderRetryHints>& hints) {
  // A hint of 200000 becomes 180000. A hint of 4999 is skipped, so an environment value of 60000
  // would be used instead.
  if (hints && hints->budget_ms && *hints->budget_ms >= kBudgetFloorMs) return std::min(*hints->budget_ms, kBudgetCapMs);
  const auto env = read_decimal_env(kRetryBudgetEnv, std::numeric_limits<std::uint64_t>::max());
  if (env && *env >= kBudgetFloorMs) return std::min(*env, kBudgetCapMs);
  return kDefaultBudgetMs;
}

bool is_retryable_provider_error(std::string_view error_text) {
  // Every keyword is lower case, so matching against the fully lower-cased text ignores case:
  // "Service Unavailable" hits "service unavailable".
  const std::string lowered = core::to_lower_full(error_text);
  for (const KeywordStep& step : kClassifierSteps) {
    for (std::string_view keyword : step.keywords) {
      // The empty check is needed because finding an empty view returns 0, so a padding slot would
      // match every text and end the walk at step one as not retryable. For example, "503 invalid
      // api key" passes step one, matches "api key" in step two, and is not retried even though it
      // contains "503".
      if (!keyword.empty() && lowered.find(keyword) != std::string::npos) return step.retryable;
    }
  }
  return false;
}

std::string retry_progress_message(std::uint32_t attempt, std::uint32_t max_attempts, std::uint64_t delay_ms) {
  return "transient provider error \xE2\x80\x94 retry " + std::to_string(attempt) + "/" + std::to_string(max_attempts) +
         " in " + std::to_string(delay_ms) + "ms";
}

ConsultProgressSink application_consult_progress_sink() {
  return [](std::string_view event, const core::Json& payload) { runtime::emit_event(event, payload); };
}

void install_consult_progress_sink(ConsultProgressSink sink) { consult_sink_slot = std::move(sink); }

void clear_consult_progress_sink() { consult_sink_slot.reset(); }

std::optional<ConsultProgressSink> current_consult_progress_sink() { return consult_sink_slot; }

void record_consult_progress_identity(ConsultProgressIdentity identity) { consult_identity_slot = std::move(identity); }

std::optional<ConsultProgressIdentity> current_consult_progress_identity() { return consult_identity_slot; }

ConsultProgressScope::ConsultProgressScope(ConsultProgressIdentity identity)
    : previous_sink_(consult_sink_slot), previous_identity_(consult_identity_slot) {
  consult_sink_slot = application_consult_progress_sink();
  consult_identity_slot = std::move(identity);
}

ConsultProgressScope::~ConsultProgressScope() {
  // An empty previous slot is restored too, so leaving the outermost scope empties both slots
  // again.
  consult_sink_slot = std::move(previous_sink_);
  consult_identity_slot = std::move(previous_identity_);
}

void emit_consult_retry_progress(std::uint32_t attempt, std::uint32_t max_attempts, std::uint64_t delay_ms) {
  const auto sink = current_consult_progress_sink();
  const auto identity = current_consult_progress_identity();
  // Both are needed: a thread that has a sink but no identity yet reports nothing.
  if (!sink || !identity) return;
  const project_host::ConsultRun run{identity->run_id, identity->project_id, identity->thread_id};
  (*sink)(project_host::kConsultProgressEvent,
          project_host::consult_progress_payload(run, "waiting", "provider_retry",
                                                 {.detail = retry_progress_message(attempt, max_attempts, delay_ms),
                                                  .provider_round = identity->provider_round,
                                                  .tool_round = std::nullopt,
                                                  .phase = "provider_retry",
                                                  .node_id = "await_consult_provider",
                                                  .node_label = std::nullopt}));
}

ChapterProductionProgressScope::ChapterProductionProgressScope(ChapterProductionProgressIdentity identity)
    : identity_(std::move(identity)), previous_(current_production_scope) {
  // Scopes form a stack linked through previous_. They must end in the reverse order of their
  // creation on this thread, so that current_production_scope always points at a live scope.
  current_production_scope = this;
}

ChapterProductionProgressScope::~ChapterProductionProgressScope() { current_production_scope = previous_; }

void record_production_progress_identity(ChapterProductionProgressIdentity identity) {
  // Only the innermost scope's identity changes; an outer scope gets its own identity back when
  // the inner one ends.
  if (current_production_scope != nullptr) current_production_scope->identity_ = std::move(identity);
}

void report_provider_retry_progress(std::uint32_t attempt, std::uint32_t max_attempts, std::uint64_t delay_ms) {
  if (current_production_scope == nullptr) return;
  const ChapterProductionProgressIdentity& identity = current_production_scope->identity_;
  // A scope whose identity has no run id yet stays silent.
  if (identity.run_id.empty()) return;
  const project_host::ChapterProductionRun run{identity.run_id, identity.project_id, identity.chapter_id,
                                              identity.surface};
  project_host::emit_chapter_production_progress(
      run, "waiting", "provider_retry",
      {.detail = retry_progress_message(attempt, max_attempts, delay_ms),
       .segment_index = identity.segment_index,
       .segment_total = identity.segment_total,
       .phase = "provider_retry",
       .node_id = identity.node_id.empty() ? std::nullopt : std::optional<std::string>(identity.node_id),
       .task = identity.task});
}

}  // namespace talmosk::provider
