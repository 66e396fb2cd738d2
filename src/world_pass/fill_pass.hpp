// The fill passes: the provider rounds of a World Bible entry's target fill,
// and the entry translation built on it.
//
// run_world_fill_pass prepares the fill once, then per round builds the
// prompt, runs one provider call ("chat", default temperature 0.3, default
// output limit 4096) and applies the answer, until the apply step asks for
// no further round or the fill state's `attempt` reaches 3. Every round
// starts from the untouched pass input plus the current fill state. The
// pass input is {projectId, projectPath, entry, chapters, settings,
// worldEntries?, ignoreExistingTargetForms?}.
//
// Provider keys reach the provider call only: the steps, the apply's input
// and the results see `settings` without `apiKey`, `geminiApiKey` and
// `__runtimeSecrets`. No pass makes more than 10 provider calls, whatever
// its steps report.
//
// The result is an error text (a step's own error, or a provider call that
// could not be made) or the envelope {ok, state?, skipped?,
// failureClassification?, error?}: completed, nothing-to-fill (`skipped`),
// or refused with "fill_prepare_failed", "fill_prompt_failed",
// "provider_error" or "fill_apply_failed". Both passes run on the calling
// thread and block it during provider calls; they keep nothing between calls
// and bind no command, worker method or event.
#pragma once

#include <functional>

#include "core/json.hpp"
#include "core/result.hpp"
#include "provider/client/provider_request.hpp"

namespace talmosk::world_pass {

inline constexpr int kFillPassProviderRoundLimit = 10;

// The steps of a fill pass. The defaults are init_fill_pass_state,
// build_fill_pass_prompt, run_fill_pass_apply_step and
// provider::run_request_from_prompt_preview; another set lets a caller (a
// test) see what each step is given.
struct WorldFillSteps {
  std::function<core::Result<core::Json>(const core::Json& input)> prepare;
  std::function<core::Result<core::Json>(const core::Json& round_input)> prompt;
  std::function<core::Result<provider::ProviderReply>(const core::Json& preview, const core::Json& pass_input)> provider_round;
  std::function<core::Result<core::Json>(const core::Json& round_input)> apply;
};

const WorldFillSteps& default_world_fill_steps();

// The target fill of the input's `entry`, with the default steps.
core::Result<core::Json> run_world_fill_pass(const core::Json& input);

// The same with the given steps.
core::Result<core::Json> run_world_fill_pass_with(const core::Json& input, const WorldFillSteps& steps);

// The translation of one entry: the fill pass, then its envelope as
// `fillResult` (without `providerOutput`, `settings` without keys) handed to
// finish_world_entry_translate, whose result or error text is returned. An
// error text of the fill pass is returned unchanged.
core::Result<core::Json> run_world_entry_fill_pass(const core::Json& input);

}  // namespace talmosk::world_pass
