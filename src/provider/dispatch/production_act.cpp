/*
 * Runs one graph production act (translate, revise or another task) through the native provider
 * path, and merges an auto-revise pass into a first pass. run_native_production_act checks abort,
 * unwraps the request, requires precompiledProduction, applies the pre-call harness gate and
 * attaches runtime secrets. It then takes temperature and output limit from the profile's
 * orchestration and calls run_provider_request once. The limit is built in two steps:
 * resolve_act_output_limit estimates from the source or draft length, and fit_output_to_window
 * shrinks that to the probed context window. A harness block or an empty translation comes back as
 * an {ok:false} document, while abort, a missing precompiled record, secret errors and provider
 * errors come back as failures.
 */
#include "provider/dispatch/production_act.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>

#include "core/log_record.hpp"
#include "core/unicode.hpp"
#include "core/uuid.hpp"
#include "platform/settings_secrets.hpp"
#include "provider/dispatch/act_hints.hpp"
#include "provider/dispatch/graph_request_readers.hpp"
#include "provider/dispatch/request_entry.hpp"

namespace talmosk::provider {

using core::Json;

namespace {

// The length estimate never goes below 4096 or above 16384. 4096 is also the whole base when the
// probed window is 8192 tokens or less.
constexpr std::uint32_t kMinActLimit = 4096;
constexpr std::uint32_t kMaxActEstimate = 16384;
constexpr std::uint32_t kSmallWindowTokens = 8192;
constexpr std::uint32_t kEstimateReserve = 1500;
// Tokens a chat message costs beyond its text (role and framing).
constexpr std::uint64_t kMessageOverheadTokens = 4;
// The least room an answer gets, however full the window is.
constexpr std::uint64_t kMinAnswerTokens = 256;
constexpr double kTranslateTemperature = 0.25;
constexpr double kReviseTemperature = 0.18;
constexpr std::size_t kQuotedHarnessMessages = 3;
constexpr std::array<std::string_view, 2> kBlockingHarnessCodes{"H_PRMT_SYSTEM_EMPTY", "H_PRMT_SOURCE_MISSING"};

// A shared null that lets member_or_null return a reference for missing keys. Other references it
// returns stay valid only as long as the looked-up value.
const Json kNull = nullptr;

const Json& member_or_null(const Json& value, std::string_view key) {
  const Json* found = core::find_key(value, key);
  return found != nullptr ? *found : kNull;
}

std::optional<double> number_at(const Json& value, std::string_view key) {
  const Json* found = core::find_key(value, key);
  if (found == nullptr || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

// Gives precompiled.effectiveProfile.orchestration, or the shared null when any step is missing.
const Json& orchestration_of(const Json& precompiled) {
  return member_or_null(member_or_null(precompiled, "effectiveProfile"), "orchestration");
}

std::string prompt_text(const Json& prompt, std::string_view key) {
  return core::string_at(prompt, key).value_or("");
}

// The prompt as the debug record shows it: each member or null.
Json debug_prompt(const Json& prompt) {
  return Json{{"systemPrompt", member_or_null(prompt, "systemPrompt")},
              {"userPrompt", member_or_null(prompt, "userPrompt")},
              {"debug", member_or_null(prompt, "debug")}};
}

Json call_debug_record(const Json& precompiled, const Json& act_request, const ProviderReply& reply) {
  Json debug = {{"prompt", debug_prompt(member_or_null(precompiled, "prompt"))},
                {"harness", member_or_null(precompiled, "preCallHarness")},
                {"providerMetadata", build_provider_metadata(reply)}};
  // These keys are copied only when present, so absent keys stay out of the debug object instead
  // of appearing as null.
  for (const std::string_view key : {"compileWarnings", "compiledWorldEntryIds"}) {
    if (const Json* value = core::find_key(precompiled, key)) debug[std::string(key)] = *value;
  }
  if (const Json* picked = core::find_key(act_request, "gswPickedIds")) debug["gswPickedIds"] = *picked;
  return debug;
}

Json runtime_timings(std::int64_t provider_ms) {
  // Stage timings not measured on this path are written as zero, and the provider time fills both
  // the HTTP slot and the native path slot.
  return Json{{"nativeHydrateMs", 0},        {"workerCompileMs", 0},
              {"providerHttpMs", provider_ms}, {"workerFinalizeMs", 0},
              {"nativeProviderPathMs", provider_ms}, {"nativeGraphActNative", true}};
}

std::int64_t whole_ms_since(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // Clamped at zero from below before use as a signed count.
  return std::clamp<std::int64_t>(elapsed.count(), 0, std::numeric_limits<std::int64_t>::max());
}

// For tasks other than "translate" the revise members are read.
double task_temperature(const Json& orchestration, bool translate) {
  const std::string_view nested_key = translate ? "translate" : "revise";
  const double fallback = translate ? kTranslateTemperature : kReviseTemperature;
  const Json* nested = core::find_key(orchestration, nested_key);
  // A nested temperature of any non-number type ends the search with the task default. The flat
  // translateTemperature or reviseTemperature key is read only when the nested key is absent.
  // Example for revise: {revise:{temperature:"x"}, reviseTemperature:0.3} gives 0.18.
  if (const Json* path = nested != nullptr ? core::find_key(*nested, "temperature") : nullptr) {
    return path->is_number() ? path->get<double>() : fallback;
  }
  return number_at(orchestration, translate ? "translateTemperature" : "reviseTemperature").value_or(fallback);
}

}  // namespace

double resolve_act_temperature(const Json& orchestration, std::string_view task) {
  // A numeric top-level temperature overrides both task paths.
  if (auto fixed = number_at(orchestration, "temperature")) return *fixed;
  return task_temperature(orchestration, task == "translate");
}

std::uint32_t resolve_act_output_limit(const Json& act_request, const Json& orchestration, std::string_view task) {
  // Revise measures the draft and every other task measures the source. A missing text counts as
  // zero characters, which gives the 4096 floor.
  const auto text = core::string_at(act_request, task == "revise" ? "draftText" : "sourceText");
  const double characters = text ? static_cast<double>(core::code_point_count(*text)) : 0.0;
  // The estimate is a third of the character count rounded up, times 2.5, rounded up, plus a 1500
  // reserve, kept within 4096..16384. Examples: 6000 code points give 5000 + 1500 = 6500. 3000
  // give 4000, which is raised to 4096. 30000 give 26500, which is cut to 16384.
  const double estimate =
      std::clamp(std::ceil(std::ceil(characters / 3.0) * 2.5) + kEstimateReserve, double{kMinActLimit},
                 double{kMaxActEstimate});
  const Json* probed = core::find_key(member_or_null(act_request, "settings"), "probedContextWindowTokens");
  const auto window = probed != nullptr ? core::as_i64(*probed) : std::nullopt;
  // A window from 0 through 8192 replaces the estimate with 4096. A negative or unreadable value
  // keeps the estimate.
  const bool small_window = window && *window >= 0 && *window <= kSmallWindowTokens;
  const double base = small_window ? double{kMinActLimit} : estimate;
  // The multiplier applies after the window choice, so it can push the limit past 16384: 6500 with
  // multiplier 3 gives 19500.
  const double limit = std::round(base * number_at(orchestration, "maxTokensMultiplier").value_or(1.0));
  if (std::isnan(limit) || limit < 1.0) return 1;
  return static_cast<std::uint32_t>(std::min(limit, 4294967295.0));
}

std::uint32_t fit_output_to_window(std::uint32_t limit, const Json& settings, std::string_view system_prompt,
                                   std::string_view user_prompt) {
  const Json* probed = core::find_key(settings, "probedContextWindowTokens");
  const auto window = probed != nullptr ? core::as_i64(*probed) : std::nullopt;
  // Without a positive probed window the limit passes through unchanged.
  if (!window || *window <= 0) return limit;
  const auto size = static_cast<std::uint64_t>(*window);
  // The estimate is not the server's tokenizer: a sixteenth of the window is kept free for the difference.
  const std::uint64_t prompt = core::estimate_token_count(system_prompt) + core::estimate_token_count(user_prompt) +
                               2 * kMessageOverheadTokens + size / 16;
  // A prompt that fills the window leaves no room, but the answer still gets at least 256 tokens
  // and never more than the incoming limit. Example: a window of 8192 with prompts estimated at
  // 3000 tokens gives 3000 + 8 + 512 = 3520 and room 4672, so a 4096 limit stays 4096. Prompts
  // estimated at 8000 leave room 0, and the limit becomes 256.
  const std::uint64_t room = prompt < size ? size - prompt : 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, std::max(room, kMinAnswerTokens)));
}

std::optional<Json> run_precall_harness_gate(const Json& precompiled, std::string_view task) {
  const Json& harness = member_or_null(precompiled, "preCallHarness");
  const Json* issues = core::find_key(harness, "issues");
  // No issues array means no gate.
  if (issues == nullptr || !issues->is_array()) return std::nullopt;
  bool blocked = false;
  std::vector<std::string> messages;
  for (const Json& issue : *issues) {
    const auto code = core::string_at(issue, "code");
    // Issues without a string code, or with any code other than the two blocking ones, are ignored
    // even when they carry a message.
    if (!code || std::find(kBlockingHarnessCodes.begin(), kBlockingHarnessCodes.end(), *code) ==
                     kBlockingHarnessCodes.end()) {
      continue;
    }
    blocked = true;
    if (auto message = core::string_at(issue, "message")) messages.push_back(std::move(*message));
  }
  if (!blocked) return std::nullopt;
  std::string error = "Pre-call harness blocked provider.";
  if (!messages.empty()) {
    error = "Pre-call harness blocked provider: ";
    // At most three messages are quoted, joined by " | ", with " ..." when there are more. A block
    // whose issues carry no messages gets the bare sentence.
    for (std::size_t i = 0; i < std::min(messages.size(), kQuotedHarnessMessages); ++i) {
      if (i > 0) error += " | ";
      error += messages[i];
    }
    if (messages.size() > kQuotedHarnessMessages) error += " ...";
  }
  // A block is returned as an {ok:false} value, not as a failure, and run_native_production_act
  // returns it as its own result.
  return Json{{"ok", false},
              {"error", std::move(error)},
              {"debug",
               {{"prompt", member_or_null(precompiled, "prompt")},
                {"harness", harness},
                {"revision", task == "revise"}}}};
}

core::Result<Json> run_native_production_act(const Json& act_input, std::string_view task, const AbortFlag& abort,
                                             db::AppDb* db) {
  // The abort is checked before anything is read, so an aborted run never reaches the secrets or
  // the provider.
  if (is_aborted(abort)) return core::fail(std::string(kNativeActAbortedText));
  const Json* wrapped = core::find_key(act_input, "request");
  // The act request may come wrapped under "request" or bare.
  const Json& act_request = wrapped != nullptr ? *wrapped : act_input;
  const Json* precompiled = core::find_key(act_request, "precompiledProduction");
  if (precompiled == nullptr) return core::fail("Graph production act requires precompiledProduction.");
  // The gate runs before secrets are attached, so a blocked act never calls the secret attachment.
  if (auto blocked = run_precall_harness_gate(*precompiled, task)) return std::move(*blocked);

  const Json& prompt = member_or_null(*precompiled, "prompt");
  const Json* settings = core::find_key(act_request, "settings");
  // Secrets are attached to the act's settings, or to an empty object when it has none. A failure
  // to attach ends the act.
  auto with_keys = platform::attach_keychain_runtime_secrets(settings != nullptr ? *settings : Json::object());
  if (!with_keys) return core::fail(std::move(with_keys.error()));
  const Json& orchestration = orchestration_of(*precompiled);
  const auto run_id = core::string_at(act_request, "runId");

  ProviderRequest request;
  request.task = std::string(task);
  // An absent or empty runId gets a fresh version 4 UUID.
  request.run_id = run_id && !run_id->empty() ? *run_id : core::new_uuid_v4();
  request.settings = std::move(*with_keys);
  const std::string system_prompt = prompt_text(prompt, "systemPrompt");
  const std::string user_prompt = prompt_text(prompt, "userPrompt");
  // There are always two messages here, even with an empty system prompt.
  request.messages = build_prompt_messages(system_prompt, user_prompt, false);
  request.temperature = resolve_act_temperature(orchestration, task);
  // The window fit reads the act request's own settings, not the ones with secrets attached, and
  // both prompts feed its token estimate.
  request.max_output_tokens = fit_output_to_window(resolve_act_output_limit(act_request, orchestration, task),
                                                   member_or_null(act_request, "settings"), system_prompt, user_prompt);
  // Retry hints come from the profile's orchestration. Unreadable hints are skipped, which leaves
  // the request's default.
  if (const Json* retry = core::find_key(orchestration, "providerRetry")) {
    if (auto hints = deserialize_provider_retry_hints(*retry)) request.provider_retry = *hints;
  }
  // Adapter hints are set to their defaults, and the egress manifest is null when absent.
  request.local_adapter_hints = LocalAdapterHints{};
  request.egress_manifest = member_or_null(act_request, "egressManifest");

  // Timing covers only the provider call. It is read after the failure checks, so failures carry
  // no timing.
  const auto started = std::chrono::steady_clock::now();
  const ProviderReply reply = run_provider_request(std::move(request), std::nullopt, abort, db);
  // An abort reported by either the reply or the shared flag gives the abort text, even when the
  // reply is otherwise ok.
  if (reply.aborted || is_aborted(abort)) return core::fail(std::string(kNativeActAbortedText));
  if (!reply.ok) return core::fail(reply.error.value_or("Native provider HTTP failed."));
  const std::int64_t provider_ms = whole_ms_since(started);

  // Surrounding white space is trimmed, so a reply of white space alone counts as empty.
  const std::string translation(core::trim_white_space(reply.text.value_or("")));
  Json result = {{"debug", call_debug_record(*precompiled, act_request, reply)},
                 {"runtimeTimings", runtime_timings(provider_ms)}};
  // An empty translation becomes an {ok:false} document that carries debug and timings but no
  // provider member; it is not a failure.
  if (translation.empty()) {
    result["ok"] = false;
    result["error"] = "Production act returned empty translation.";
  } else {
    result["ok"] = true;
    result["translation"] = translation;
    result["provider"] = reply.provider_id.value_or("unknown");
  }
  return result;
}

bool is_auto_revise_allowed(const Json& act_request, const Json& precompiled) {
  // Chapter segment translation never auto-revises. Otherwise the settings must exist and have
  // revisionMode exactly "auto".
  if (core::bool_at(act_request, "chapterSegmentTranslate") == true) return false;
  const Json* settings = core::find_key(act_request, "settings");
  if (settings == nullptr) return false;
  if (core::string_at(*settings, "revisionMode") != "auto") return false;
  // The profile can only veto: a missing autoReviseAllowed counts as allowed.
  return core::bool_at(orchestration_of(precompiled), "autoReviseAllowed").value_or(true);
}

Json run_deferred_auto_revise(Json first_pass, Json revise) {
  // Anything other than ok true, including a missing ok, keeps the first pass and logs a warning.
  // The first pass's deferredAutoRevise member is removed.
  if (core::bool_at(revise, "ok") != true) {
    core::log_record(core::LogLevel::Warn, "production_act",
                     "Auto-revise after translate failed; keeping first-pass translation.");
    if (first_pass.is_object()) first_pass.erase("deferredAutoRevise");
    return first_pass;
  }
  const std::string first = core::string_at(first_pass, "provider").value_or("");
  const std::string second = core::string_at(revise, "provider").value_or("");
  std::string provider = second;
  // Provider names combine as follows: "a" and "b" give "a+b", "a" alone gives "a+auto-revise",
  // and an empty first-pass provider leaves the revise provider as it is.
  if (!first.empty()) provider = second.empty() ? first + "+auto-revise" : first + "+" + second;
  if (revise.is_object()) {
    revise["provider"] = provider;
    revise.erase("deferredAutoRevise");
    const Json* first_debug = core::find_key(first_pass, "debug");
    Json* revise_debug = revise.contains("debug") ? &revise["debug"] : nullptr;
    // The first pass's debug is nested as firstPassAct only when both passes have debug and the
    // revise debug is an object.
    if (first_debug != nullptr && revise_debug != nullptr && revise_debug->is_object()) {
      (*revise_debug)["firstPassAct"] = *first_debug;
    }
  }
  return revise;
}

}  // namespace talmosk::provider
