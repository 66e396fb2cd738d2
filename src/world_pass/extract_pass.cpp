/*
 * Runs a chapter's world extraction as a loop of provider rounds and then closes it into proposal
 * rows. Each round builds a prompt from the secret-free input and the loop state. It then reuses
 * an answer kept for that prompt, or asks the provider and keeps the reply. Next it applies the
 * output to get the following state and drops the chapter's kept answers. The loop stops when
 * apply no longer asks to continue, when `attempt` reaches kExtractAttemptLimit, or when
 * kExtractPassProviderRoundLimit rounds have run. The last state feeds
 * step_chapter_world_extraction, then run_world_target_fill. WorldExtractSteps lets callers swap
 * the three steps.
 */
#include "world_pass/extract_pass.hpp"

#include <optional>

#include "core/log.hpp"
#include "provider/dispatch/graph_request_readers.hpp"
#include "provider/dispatch/prompt_preview.hpp"
#include "world_pass/chapter_proposals.hpp"
#include "world_bible/extraction_answer_keep.hpp"
#include "world_pass/extraction_steps.hpp"
#include "world_pass/pass_support.hpp"
#include "world_pass/target_fill.hpp"
#include "world_pass/texts.hpp"

namespace talmosk::world_pass {
namespace {

using core::Json;

constexpr double kExtractTemperature = 0.4;
constexpr std::uint32_t kExtractMaxOutputTokens = 8192;

Json extract_refusal(std::string_view classification, std::optional<std::string> error) {
  return {{"ok", false},
          {"failureClassification", classification},
          {"error", error ? *error : std::string(world_pass_text("/passDefaults/" + std::string(classification)))}};
}

bool extraction_attempts_spent(const Json& state) {
  // A missing or non-integer `attempt` never counts as spent.
  const auto attempt = core::i64_at(state, "attempt");
  return attempt && *attempt >= kExtractAttemptLimit;
}

}  // namespace

const WorldExtractSteps& default_world_extract_steps() {
  // A function-local static, built once on first use and shared by every later call.
  static const WorldExtractSteps steps{
      build_extraction_repair_prompt,
      [](const Json& preview, const Json& pass_input) {
        return provider::run_request_from_prompt_preview(preview, pass_input, "chat", kExtractTemperature,
                                                         kExtractMaxOutputTokens);
      },
      apply_extraction_pass_output,
  };
  return steps;
}

core::Result<Json> run_world_extract_pass(Json input) {
  return run_world_extract_pass_with(std::move(input), default_world_extract_steps());
}

core::Result<Json> run_world_extract_pass_with(Json input, const WorldExtractSteps& steps) {
  // The init step gets an empty object; if it yields no `state`, the pass fails outright rather
  // than returning a refusal envelope.
  const Json init = init_extraction_pass_state(Json::object());
  const Json* initial_state = core::find_key(init, "state");
  if (initial_state == nullptr) return core::fail("Extract pass init missing state.");
  Json state = *initial_state;
  // This copy feeds the prompt and apply steps, so neither of them sees the caller's keys.
  const Json stepped = pass_input_without_secrets(input);
  for (int round = 1;; ++round) {
    Json round_input = pass_round_input(stepped, state);
    auto preview = steps.prompt(round_input);
    if (!preview) return core::fail(preview.error());
    // A prompt result whose `ok` is not literally true is returned unchanged as the pass's whole
    // answer.
    if (!is_literal_true(core::find_key(*preview, "ok"))) return std::move(*preview);
    std::optional<Json> output = world_bible::find_kept_extraction_answer(input, *preview);
    if (!output) {
      // The provider call alone gets the caller's settings, keys included.
      auto reply = steps.provider_round(*preview, pass_round_input(input, state));
      if (!reply) return core::fail(reply.error());
      if (!reply->ok) return extract_refusal("provider_error", reply->error);
      output = provider::build_provider_output(*reply);
      // Kept before anything is made of it: a run killed before it is read
      // leaves the paid answer to the next run of the chapter.
      if (auto kept = world_bible::keep_extraction_answer(input, *preview, *output); !kept) {
        core::log_line("World extraction answer not kept: " + kept.error());
      }
    }
    // If the round input is not an object, the output is not attached and apply runs without it.
    if (round_input.is_object()) round_input["providerOutput"] = std::move(*output);
    auto applied = steps.apply(round_input);
    // Read now, whatever came of it: a kept answer serves only a run that
    // was killed before this point. One that failed is never replayed, and
    // none outlives the run into a later, deliberate one.
    world_bible::drop_kept_extraction_answers(core::string_at(input, "projectPath").value_or(""),
                                              core::string_at(input, "chapterId").value_or(""));
    if (!applied) return core::fail(applied.error());
    if (!is_literal_true(core::find_key(*applied, "ok"))) {
      Json envelope = extract_refusal("extract_apply_failed", core::string_at(*applied, "error"));
      // The envelope carries the state from before this round, since the failed apply produced
      // none.
      envelope["state"] = state;
      return envelope;
    }
    const Json* next = core::find_key(*applied, "state");
    if (next == nullptr) return core::fail("Extract pass apply missing state.");
    state = *next;
    const bool again = is_literal_true(core::find_key(*applied, "shouldContinue")) && !extraction_attempts_spent(state);
    // Rounds are counted from 1, so with `shouldContinue` always true and attempts unspent,
    // exactly kExtractPassProviderRoundLimit rounds run.
    if (!again || round >= kExtractPassProviderRoundLimit) break;
  }
  Json final_input = pass_input_without_secrets(std::move(input));
  if (final_input.is_object()) {
    final_input["extractLoopState"] = state;
    // Any `providerOutput` the caller passed is removed, so the close step reads the outcome only
    // from `extractLoopState`.
    final_input.erase("providerOutput");
  }
  auto result = step_chapter_world_extraction(final_input);
  if (!result) return core::fail(result.error());
  // The fill writes into `result` in place; nothing it returns is checked.
  run_world_target_fill(final_input, *result);
  return std::move(*result);
}

}  // namespace talmosk::world_pass
