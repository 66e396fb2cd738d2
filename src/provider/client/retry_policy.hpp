// The retry policy of cloud provider calls: how many attempts, the time
// budget of all attempts of one call, which failure texts are passing, and
// the progress updates that tell a watching consult turn or chapter
// production that the call is waiting for a retry.
//
// Attempts and budget come from the request's hints, else from the
// environment (read on every call, never cached), else the defaults.
//
// The progress watchers are thread-local: a consult turn or a chapter
// production installs a scope on the thread that runs its provider calls,
// and a retry on that thread reports to it. Without a scope the report
// functions do nothing. Everything else is pure and thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace talmosk::provider {

// The request's optional `providerRetry` object.
struct ProviderRetryHints {
  std::optional<std::uint32_t> max_attempts{};
  std::optional<std::uint64_t> budget_ms{};
  std::optional<std::uint64_t> base_delay_ms{};
};

inline constexpr std::string_view kMaxRetriesEnv = "TAL_MOSK_PROVIDER_MAX_RETRIES";
inline constexpr std::string_view kRetryBudgetEnv = "TAL_MOSK_PROVIDER_RETRY_BUDGET_MS";

// Attempts per call, the first included: the hint when above 0, else the
// environment when it parses above 0, each capped at 10; else 5.
std::uint32_t read_provider_max_attempts(const std::optional<ProviderRetryHints>& hints);

// Budget in milliseconds: the hint when at least 5000, else the environment
// when it parses to at least 5000, each capped at 180000; else 75000. Smaller
// values are passed over, not raised.
std::uint64_t read_provider_retry_budget(const std::optional<ProviderRetryHints>& hints);

// Whether a failure text names a passing fault. The text is lower-cased in
// full Unicode; authorisation words and "api key" win over every passing
// keyword (so "rate limit for api key" is not retried).
bool is_retryable_provider_error(std::string_view error_text);

// "transient provider error — retry <attempt>/<max> in <delay>ms".
std::string retry_progress_message(std::uint32_t attempt, std::uint32_t max_attempts, std::uint64_t delay_ms);

// The consult run last reported on the current thread.
struct ConsultProgressIdentity {
  std::string run_id{};
  std::string project_id{};
  std::string thread_id{};
  std::uint32_t provider_round = 0;
};

// The application handle consult progress goes through: sends one named event
// with its payload. Copies refer to the same application.
using ConsultProgressSink = std::function<void(std::string_view event, const core::Json& payload)>;

// The shell's own handle: events go onto the application's event stream.
ConsultProgressSink application_consult_progress_sink();

// Two slots per thread, both empty on a new thread. The sink slot is filled
// by whoever drives a watched consult run and emptied by it; the identity
// slot is overwritten by every consult report sent on the thread and never
// emptied, so the retry loop below, which knows nothing of the consult state,
// reports for the run last reported here. Each call touches only the calling
// thread's slots: work moved to another thread finds that thread's slots.
void install_consult_progress_sink(ConsultProgressSink sink);
void clear_consult_progress_sink();
std::optional<ConsultProgressSink> current_consult_progress_sink();
void record_consult_progress_identity(ConsultProgressIdentity identity);
std::optional<ConsultProgressIdentity> current_consult_progress_identity();

// Installs the application sink and records `identity` on this thread until
// the scope ends, then puts both slots back as they were; scopes nest. Must
// end on the thread that made it.
class ConsultProgressScope {
 public:
  explicit ConsultProgressScope(ConsultProgressIdentity identity);
  ~ConsultProgressScope();
  ConsultProgressScope(const ConsultProgressScope&) = delete;
  ConsultProgressScope& operator=(const ConsultProgressScope&) = delete;

 private:
  std::optional<ConsultProgressSink> previous_sink_;
  std::optional<ConsultProgressIdentity> previous_identity_;
};

// Emits one "native-consult-progress" update (status "waiting", step and
// phase "provider_retry", node "await_consult_provider", the identity's
// provider round) through this thread's sink for the identity's run; nothing
// unless the thread has both a sink and an identity. Never fails.
void emit_consult_retry_progress(std::uint32_t attempt, std::uint32_t max_attempts, std::uint64_t delay_ms);

// The chapter production that runs on the current thread, and the node it
// stands at.
struct ChapterProductionProgressIdentity {
  std::string run_id{};
  std::string project_id{};
  std::string chapter_id{};
  std::string surface{};
  std::string node_id{};  // empty: the update names no node
  std::optional<std::string> task{};
  std::optional<std::uint32_t> segment_index{};  // where a sliced chapter's loop stands
  std::optional<std::uint32_t> segment_total{};
};

// The same thread-local rule as ConsultProgressScope.
class ChapterProductionProgressScope {
 public:
  explicit ChapterProductionProgressScope(ChapterProductionProgressIdentity identity);
  ~ChapterProductionProgressScope();
  ChapterProductionProgressScope(const ChapterProductionProgressScope&) = delete;
  ChapterProductionProgressScope& operator=(const ChapterProductionProgressScope&) = delete;

 private:
  ChapterProductionProgressIdentity identity_;
  ChapterProductionProgressScope* previous_;
  friend void report_provider_retry_progress(std::uint32_t, std::uint32_t, std::uint64_t);
  friend void record_production_progress_identity(ChapterProductionProgressIdentity);
};

// Replaces the identity of the scope innermost on this thread: a production
// run records the identity of each progress update it sends, so a retry on
// its thread reports for the run as last reported. Nothing without a scope.
void record_production_progress_identity(ChapterProductionProgressIdentity identity);

// Emits one "native-chapter-production-progress" update (status "waiting",
// step and phase "provider_retry", at the production's current node and
// segment) for the production on this thread; nothing without one, or while
// its identity names no run yet. Never fails.
void report_provider_retry_progress(std::uint32_t attempt, std::uint32_t max_attempts, std::uint64_t delay_ms);

}  // namespace talmosk::provider
