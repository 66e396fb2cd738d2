// The prompt of one target-fill round.
//
// The first round tells the model what JSON patch to return and shows it the
// entity, its source forms and prose, the target naming other World Bible
// entries carry (at most 60 lines) and excerpts of the chapters that mention
// it (2400 characters of source, 1800 of draft, per chapter). Every later
// round (`state.attempt` 1 or more) adds the last check's blocked findings
// and the last patch, narrows the task when only the naming was missing, and
// lowers the temperature to 0.15. Pure functions apart from the locale's read
// of `project.json`; any thread.
#pragma once

#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "world_pass/locale.hpp"

namespace talmosk::world_pass {

inline constexpr std::string_view kFillPromptVersion = "world-entry-translate-v1";

struct FillPromptTexts {
  std::string system_prompt;
  std::string user_prompt;
};

// The first-round prompts for `entry` under the request's `worldEntries` and
// `chapters`.
FillPromptTexts build_fill_base_prompt(const core::Json& request, const core::Json& entry, const WorldLocale& locale);

// {ok: true, prompt: {systemPrompt, userPrompt}, promptVersion, temperature
// (0.15, repair rounds only)}; "Fill pass prompt missing state." without a
// `state` member.
core::Result<core::Json> build_fill_pass_prompt(const core::Json& request);

}  // namespace talmosk::world_pass
