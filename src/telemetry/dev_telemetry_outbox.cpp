/*
 * Builds the developer telemetry envelope for a finished run and queues it in the pending outbox.
 * build_dev_telemetry_envelope reads the run's metadata, run contract and provider metadata, and
 * merges issue codes from the report. It takes token counts and cache figures from the first
 * usable of several sources. It links runs of one project only through a SHA-256 of the project id
 * joined with a per-install salt, which dev_telemetry_install_salt creates once and keeps in app
 * settings. enqueue_dev_telemetry_envelope does nothing while upload is off, adds the L2 block
 * only when rich sharing and debug full run traces are both enabled, and inserts the compact JSON
 * together with the run id, project id and tier.
 */
#include "telemetry/dev_telemetry_outbox.hpp"

#include <array>

#include "core/clock.hpp"
#include "core/env.hpp"
#include "core/hash.hpp"
#include "core/unicode.hpp"
#include "core/uuid.hpp"
#include "db/app_settings.hpp"
#include "run_trace_performance/performance_record.hpp"
#include "telemetry/dev_telemetry_state.hpp"
#include "telemetry/json_redaction.hpp"
#include "telemetry/run_bundle.hpp"
#include "telemetry/run_trace_otlp_document.hpp"

namespace talmosk::telemetry {

using core::Json;

namespace {

// Takes codes from the array under `list`. A missing harness, a non-array member, a non-string
// code or a code that is blank after trimming adds nothing, and the set drops duplicates and keeps
// the codes sorted.
void add_codes(const Json* harness, std::string_view list, std::set<std::string>& codes) {
  if (harness == nullptr) return;
  const Json* items = core::find_key(*harness, list);
  if (items == nullptr || !items->is_array()) return;
  for (const Json& item : *items) {
    const Json* code = core::find_key(item, "code");
    if (code == nullptr || !code->is_string()) continue;
    std::string trimmed = core::trimmed_text(code->get_ref<const std::string&>());
    if (!trimmed.empty()) codes.insert(std::move(trimmed));
  }
}

// Issue codes and warning codes go into the same set, so the two kinds are not told apart.
void add_harness_codes(const Json* harness, std::set<std::string>& codes) {
  add_harness_issue_codes(harness, codes);
  add_harness_warning_codes(harness, codes);
}

// Gathers codes from the debug harnesses, the revision and its output harness, the review issues,
// and the prompt and response harnesses into one sorted set with no duplicates; every one of these
// sources may be absent.
std::set<std::string> collect_issue_codes(const Json& report) {
  std::set<std::string> codes;
  if (const Json* debug = core::find_key(report, "debug")) {
    add_harness_codes(core::find_key(*debug, "harness"), codes);
    add_harness_codes(core::find_key(*debug, "outputHarness"), codes);
    if (const Json* revision = core::find_key(*debug, "revision")) {
      add_harness_codes(core::find_key(*revision, "outputHarness"), codes);
      // The revision object itself is also read as a harness, so its own issues and warnings
      // arrays count too.
      add_harness_codes(revision, codes);
    }
  }
  if (const Json* review = core::find_key(report, "reviewIssues"); review && review->is_array()) {
    for (const Json& issue : *review) {
      const Json* code = core::find_key(issue, "code");
      if (code == nullptr || !code->is_string()) continue;
      std::string trimmed = core::trimmed_text(code->get_ref<const std::string&>());
      if (!trimmed.empty()) codes.insert(std::move(trimmed));
    }
  }
  add_harness_codes(core::find_key(report, "promptHarness"), codes);
  add_harness_codes(core::find_key(report, "responseHarness"), codes);
  return codes;
}

// metadata.durationMs is used when it is an integer, with negative values raised to 0; otherwise
// the duration is updatedAt minus createdAt, both parsed from strings. For example, "1000" and
// "1750" give 750, while a missing or unparsable value, or an updatedAt earlier than createdAt,
// gives 0.
std::int64_t run_duration_ms(const Json& run, const Json& metadata) {
  if (const Json* given = core::find_key(metadata, "durationMs")) {
    if (auto ms = core::as_i64(*given)) return *ms < 0 ? 0 : *ms;
  }
  const auto created = core::string_at(run, "createdAt");
  const auto updated = core::string_at(run, "updatedAt");
  if (!created || !updated) return 0;
  const auto from = parse_trimmed_i64(*created);
  const auto to = parse_trimmed_i64(*updated);
  if (!from || !to || *to < *from) return 0;
  // Both in range and ordered: the difference overflows only past int64, where it saturates.
  if (*from < 0 && *to > std::numeric_limits<std::int64_t>::max() + *from) return std::numeric_limits<std::int64_t>::max();
  return *to - *from;
}

// The first present source decides, even when it is not an integer.
std::optional<std::int64_t> input_tokens(const Json& metadata, const Json& provider) {
  const Json* value = core::find_key(metadata, "inputTokens");
  if (value == nullptr) value = core::find_key(provider, "promptTokens");
  return value ? core::as_i64(*value) : std::nullopt;
}

// The first source that is an integer wins; negative becomes 0.
std::optional<std::int64_t> cached_input_tokens(const Json& metadata, const Json& provider) {
  const Json* performance = core::find_key(metadata, "performance");
  const Json* hits = performance ? core::find_key(*performance, "cacheHits") : nullptr;
  const std::array<const Json*, 3> sources{core::find_key(metadata, "cachedInputTokens"),
                                           core::find_key(provider, "cachedInputTokens"),
                                           hits ? core::find_key(*hits, "cachedInputTokens") : nullptr};
  // Unlike input_tokens, a present source that is not an integer is passed over and the next
  // source is tried.
  for (const Json* source : sources) {
    if (source == nullptr) continue;
    if (auto count = core::as_i64(*source)) return *count < 0 ? 0 : *count;
  }
  return std::nullopt;
}

// A reported numeric cacheHitRatio is used as it is, with negatives raised to 0.0. Otherwise the
// ratio is computed only when both counts are positive, so 300 cached of 1200 input gives 0.25; in
// any other case the ratio is null.
Json cache_hit_ratio(const Json& metadata, std::optional<std::int64_t> cached, std::optional<std::int64_t> input) {
  const Json* performance = core::find_key(metadata, "performance");
  const Json* hits = performance ? core::find_key(*performance, "cacheHits") : nullptr;
  if (const Json* ratio = hits ? core::find_key(*hits, "cacheHitRatio") : nullptr; ratio && ratio->is_number()) {
    const double value = ratio->get<double>();
    return value < 0 ? 0.0 : value;
  }
  if (cached && input && *cached > 0 && *input > 0) return static_cast<double>(*cached) / static_cast<double>(*input);
  return nullptr;
}

// An absent count becomes JSON null rather than 0.
Json optional_integer(std::optional<std::int64_t> value) { return value ? Json(*value) : Json(nullptr); }

// The run record's version when present, else the contract's.
Json version_of(const Json& run, const Json& contract, std::string_view key) {
  // A key present on the run wins even when its value is null.
  if (const Json* own = core::find_key(run, key)) return *own;
  return core::copy_key(contract, key);
}

// Builds the L2 debug block: prompt section sizes, a harness summary and a redacted copy of the
// harness.
Json l2_block(const Json& metadata) {
  const Json harness = core::copy_key(metadata, "harness");
  Json sizes = Json::object();
  if (const Json* prompt = core::find_key(harness, "prompt"); prompt && prompt->is_object() && !prompt->empty()) {
    const std::array<std::pair<std::string_view, std::string_view>, 3> members{
        {{"systemPrompt", "systemChars"}, {"userPrompt", "userChars"}, {"prefixPrompt", "styleBibleChars"}}};
    for (const auto& [member, size_key] : members) {
      // The sizes are std::string lengths, so they count bytes rather than characters.
      if (auto text = core::string_at(*prompt, member)) sizes[std::string(size_key)] = text->size();
    }
  }
  if (const Json* estimated = core::find_key(harness, "estimatedInputChars")) {
    if (auto chars = core::as_i64(*estimated)) sizes["estimatedInputChars"] = *chars;
  }
  // When the metadata has no harness member, the whole metadata is redacted instead.
  const Json& redacted_source = core::find_key(metadata, "harness") ? harness : metadata;
  return Json{{"tier", "L2"},
              {"debug",
               {{"promptSectionSizes", std::move(sizes)},
                {"harnessSummary", summarize_run_harness_for_bundle(metadata)},
                {"compileStats", {{"redactedHarness", redact_sensitive_json_keys(std::nullopt, redacted_source)}}}}}};
}

}  // namespace

void add_harness_issue_codes(const Json* harness, std::set<std::string>& codes) { add_codes(harness, "issues", codes); }

void add_harness_warning_codes(const Json* harness, std::set<std::string>& codes) {
  add_codes(harness, "warnings", codes);
}

// Answers the stored salt if it is not blank; otherwise it creates a UUID, writes it and reads it
// back.
core::Result<std::string> dev_telemetry_install_salt(db::AppDb& db) {
  auto stored = db::get_app_setting(db, kDevTelemetryInstallSaltKey);
  if (!stored) return core::fail(stored.error());
  if (*stored && !core::is_blank(**stored)) return **stored;
  auto salt = core::try_new_uuid_v4();
  if (!salt) return core::fail(salt.error());
  // The write is conditional and the value is then read back, so the answer is whatever salt ends
  // up stored, even when that is not the UUID generated here.
  if (auto written = db::set_app_setting_if_blank(db, kDevTelemetryInstallSaltKey, *salt, core::get_unix_time_ms());
      !written) {
    return core::fail(written.error());
  }
  auto kept = db::get_app_setting(db, kDevTelemetryInstallSaltKey);
  if (!kept) return core::fail(kept.error());
  // A read-back that finds no value fails rather than answering a salt that was never stored.
  if (!*kept) return core::fail("the dev telemetry install salt was not stored");
  return **kept;
}

core::Result<Json> build_dev_telemetry_envelope(db::AppDb& db, const Json& run, const Json& report, bool include_l2) {
  auto salt = dev_telemetry_install_salt(db);
  if (!salt) return core::fail(salt.error());
  // Missing parts become empty objects, so the lookups below find nothing instead of failing.
  const Json metadata = core::copy_key_or(run, "metadata", Json::object());
  const Json contract = core::copy_key_or(metadata, "runContract", Json::object());
  const Json provider = core::copy_key_or(metadata, "providerMetadata", Json::object());
  // The fallback "unknown" also feeds the join hash, so every run without a projectId shares one
  // hash.
  const std::string project_id = core::string_at(run, "projectId").value_or("unknown");

  const std::set<std::string> codes = collect_issue_codes(report);
  const auto input = input_tokens(metadata, provider);
  const auto cached = cached_input_tokens(metadata, provider);
  Json output_tokens = core::copy_key(metadata, "outputTokens");
  // metadata.outputTokens is used when present, whatever its value; otherwise the provider's
  // completionTokens is taken.
  if (!core::find_key(metadata, "outputTokens")) output_tokens = core::copy_key(provider, "completionTokens");

  Json run_summary{{"runId", core::copy_key(run, "runId")},
                   {"task", core::copy_key(run, "task")},
                   {"status", core::copy_key(run, "status")},
                   {"durationMs", run_duration_ms(run, metadata)},
                   {"issueCodes", Json(std::vector<std::string>(codes.begin(), codes.end()))},
                   {"issueCount", core::find_key(metadata, "issueCount") ? metadata.at("issueCount") : Json(0)},
                   {"warningCount", core::find_key(metadata, "warningCount") ? metadata.at("warningCount") : Json(0)},
                   {"inputTokens", optional_integer(input)},
                   {"outputTokens", std::move(output_tokens)},
                   {"cachedInputTokens", optional_integer(cached)},
                   {"cacheHitRatio", cache_hit_ratio(metadata, cached, input)},
                   {"finishReason", core::copy_key(provider, "finishReason")}};
  for (std::string_view key : {"providerProfileId", "modelId", "modelBehaviorProfileId", "localePairId",
                               "harnessProfileId", "promptHash", "effectiveProfileHash"}) {
    run_summary[std::string(key)] = core::copy_key(contract, key);
  }
  for (std::string_view key : {"promptVersion", "harnessVersion", "policyVersion"}) {
    run_summary[std::string(key)] = version_of(run, contract, key);
  }

  Json trace_id = core::copy_key(run, "otelTraceId");
  // The trace id comes from the run, then from the metadata; a value that is not a string in
  // either place becomes null.
  if (!trace_id.is_string()) trace_id = core::copy_key(metadata, "otelTraceId");
  if (!trace_id.is_string()) trace_id = nullptr;

  Json envelope{{"schema", kDevTelemetrySchema},
                {"tier", include_l2 ? "L1+L2" : "L1"},
                {"emittedAt", core::get_unix_time_ms()},
                {"app",
                 {{"version", "1.0.0"},
                  {"platform", "windows"},
                  {"buildChannel", core::read_env_text("TAL_MOSK_BUILD_CHANNEL").value_or("retail")}}},
                {"run", std::move(run_summary)},
                {"correlation",
                 {{"otelTraceId", std::move(trace_id)}, {"projectJoinHash", core::sha256_hex(project_id + ":" + *salt)}}}};
  // The performance summary is added only when metadata.performance is present and not null.
  if (const Json* performance = core::find_key(metadata, "performance"); performance && !performance->is_null()) {
    envelope["performanceSummary"] = run_trace_performance::summarize_run_trace_performance(*performance);
  }
  if (include_l2) envelope["l2"] = l2_block(metadata);
  return envelope;
}

core::Result<std::optional<std::int64_t>> enqueue_dev_telemetry_envelope(db::AppDb& db, const Json& run,
                                                                         const Json& report) {
  // With upload off, the answer is an empty optional with no error, and no envelope is built.
  if (!dev_telemetry_upload_enabled(db)) return std::optional<std::int64_t>();
  // L2 needs both rich sharing and debug full run traces to be enabled.
  const bool include_l2 = share_rich_dev_traces_enabled(db) && db::is_debug_full_run_traces_enabled(db);
  auto envelope = build_dev_telemetry_envelope(db, run, report, include_l2);
  if (!envelope) return core::fail(envelope.error());
  const Json* run_id = core::find_key(run, "runId");
  // A missing or non-string runId fails the enqueue, and no row is inserted.
  if (run_id == nullptr || !run_id->is_string()) return core::fail("runId required for dev telemetry enqueue");
  const std::string project_id = core::string_at(run, "projectId").value_or("unknown");
  // The tier is read back from the envelope, so the row's tier is "L1" or "L1+L2" to match it.
  const std::string tier = core::string_at(*envelope, "tier").value_or("L1");
  auto id = insert_pending_dev_telemetry_row(db, run_id->get<std::string>(), project_id, tier,
                                             core::to_compact_json(*envelope), core::get_unix_time_ms());
  if (!id) return core::fail(id.error());
  // The answer is the id of the new pending row.
  return std::optional<std::int64_t>(*id);
}

}  // namespace talmosk::telemetry
