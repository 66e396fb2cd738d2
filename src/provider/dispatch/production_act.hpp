// The native production act: one compiled translate or revise prompt sent to
// the provider through the request entry, and the act result the production
// graph stores, reviews and finalizes; and the deferred auto-revise that may
// follow a translate act.
//
// The act refuses to call the provider when the pre-call harness found the
// compiled prompt unusable (a result with `ok` false, not an error), reads
// temperature, output limit and retry hints from the compiled profile,
// attaches the call's keys from the credential store, and watches the run's
// abort flag before, during (through the entry) and after the call. Nothing
// is stored here: the caller keeps the result. Keys never reach the result:
// the settings with the keys live only inside the provider call. Runs on the
// caller's thread; safe from any thread.
#pragma once

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"
#include "provider/client/http_client.hpp"

namespace talmosk::provider {

inline constexpr std::string_view kNativeActAbortedText = "Native provider request aborted.";

// `act_input` is {"request": <act request>} or the act request itself; the
// act request holds `precompiledProduction`. Returns one of three objects:
// {ok: true, translation (trimmed), provider, debug, runtimeTimings};
// {ok: false, error: "Production act returned empty translation.", debug,
// runtimeTimings}; or the pre-call harness block {ok: false, error, debug}.
// Errors: "Native provider request aborted.", "Graph production act requires
// precompiledProduction.", the credential store's text, or the provider's
// failure ("Native provider HTTP failed." when it gave none).
core::Result<core::Json> run_native_production_act(const core::Json& act_input, std::string_view task,
                                                   const AbortFlag& abort, db::AppDb* db);

// The output-token limit of an act: the character count of `draftText`
// (revise) or `sourceText` (other tasks) → ceil(ceil(n / 3) × 2.5) + 1500
// within 4096 .. 16384, or 4096 when settings.probedContextWindowTokens is an
// integer of at most 8192; times orchestration.maxTokensMultiplier, rounded,
// within 1 .. 4294967295.
std::uint32_t resolve_act_output_limit(const core::Json& act_request, const core::Json& orchestration,
                                       std::string_view task);

// The output limit cut so that the answer fits the window beside the prompt:
// with a positive integer `settings.probedContextWindowTokens`, at most the
// window less the prompt's estimated tokens (both messages, 4 tokens each for
// framing) and a sixteenth of the window kept for the server's own count,
// never under 256; without a window, `limit` unchanged. Every call that sends
// a chapter's text (the act, the chapter summary) fits its answer so.
std::uint32_t fit_output_to_window(std::uint32_t limit, const core::Json& settings, std::string_view system_prompt,
                                   std::string_view user_prompt);

// orchestration.temperature; else for "translate" translate.temperature (0.25
// when that path holds no number) or translateTemperature or 0.25; for any
// other task the same with revise / reviseTemperature / 0.18.
double resolve_act_temperature(const core::Json& orchestration, std::string_view task);

// The blocked result when preCallHarness.issues holds H_PRMT_SYSTEM_EMPTY or
// H_PRMT_SOURCE_MISSING (any severity); nothing when the act may go on.
std::optional<core::Json> run_precall_harness_gate(const core::Json& precompiled, std::string_view task);

// False for a segment translate, without settings, unless settings.revisionMode
// is exactly "auto", or when orchestration.autoReviseAllowed is false.
bool is_auto_revise_allowed(const core::Json& act_request, const core::Json& precompiled);

// The revise result when its `ok` is true (provider "first+revise", the first
// pass's debug kept as debug.firstPassAct), else the first-pass result with a
// logged warning; `deferredAutoRevise` never survives.
core::Json run_deferred_auto_revise(core::Json first_pass, core::Json revise);

}  // namespace talmosk::provider
