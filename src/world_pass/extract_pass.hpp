// The world extraction of one chapter: the provider rounds of the
// extraction loop, the chapter's proposal rows, and the target fill of the
// rows when the chapter has a draft.
//
// Per round the pass builds the prompt, runs one provider call ("chat",
// default temperature 0.4, default output limit 8192), keeps the answer in
// the project (extraction_answer_keep.hpp) and applies it; a round whose
// answer an earlier, unfinished run of the chapter kept makes no call, until the apply step asks for no further round or the loop
// state's `attempt` reaches 3; then step_chapter_world_extraction makes the
// rows and run_world_target_fill fills them. Every round starts from the
// untouched pass input plus the loop state. The pass input is {projectId,
// projectPath, chapterId, chapterTitle, sourceText, translatedText (string
// or null), settings}.
//
// Provider keys reach the provider call only: the steps, the target fill
// and the results see `settings` without `apiKey`, `geminiApiKey` and
// `__runtimeSecrets`. No pass makes more than 10 extraction calls, whatever
// its steps report.
//
// The result is an error text (a step's own error, or a provider call that
// could not be made), a prompt step's refusal object as it stands, the
// envelope {ok: false, failureClassification "provider_error", error} (no
// `state`) or {ok: false, failureClassification "extract_apply_failed",
// error, state}, or the chapter result of step_chapter_world_extraction
// with the target fill's changes. Runs on the calling thread and blocks it
// during provider calls; binds no command, worker method or event.
#pragma once

#include <functional>

#include "core/json.hpp"
#include "core/result.hpp"
#include "provider/client/provider_request.hpp"

namespace talmosk::world_pass {

inline constexpr int kExtractPassProviderRoundLimit = 10;

// The rounds' steps. The defaults are build_extraction_repair_prompt,
// provider::run_request_from_prompt_preview and apply_extraction_pass_output;
// another set lets a caller (a test) see what each step is given.
struct WorldExtractSteps {
  std::function<core::Result<core::Json>(const core::Json& round_input)> prompt;
  std::function<core::Result<provider::ProviderReply>(const core::Json& preview, const core::Json& pass_input)> provider_round;
  std::function<core::Result<core::Json>(const core::Json& round_input)> apply;
};

const WorldExtractSteps& default_world_extract_steps();

// The extraction of the input's chapter, with the default steps.
core::Result<core::Json> run_world_extract_pass(core::Json input);

// The same with the given steps.
core::Result<core::Json> run_world_extract_pass_with(core::Json input, const WorldExtractSteps& steps);

}  // namespace talmosk::world_pass
