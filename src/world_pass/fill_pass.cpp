/*
 * Drives a target fill through its steps: prepare once, then rounds of prompt, provider call and
 * apply, each round rebuilt from the key-free input plus the latest state. A step's Result failure
 * is passed on as an error text. An answer whose `ok` is not true becomes a refusal envelope that
 * carries the last accepted state. The entry pass hands the finished envelope to the translation
 * finish step.
 */
#include "world_pass/fill_pass.hpp"

#include "provider/dispatch/graph_request_readers.hpp"
#include "provider/dispatch/prompt_preview.hpp"
#include "world_pass/fill_apply.hpp"
#include "world_pass/fill_prepare.hpp"
#include "world_pass/fill_prompt.hpp"
#include "world_pass/pass_support.hpp"
#include "world_pass/texts.hpp"
#include "world_pass/translate.hpp"

namespace talmosk::world_pass {
namespace {

using core::Json;

constexpr double kDefaultTemperature = 0.3;
constexpr std::uint32_t kDefaultMaxOutputTokens = 4096;

// The state is left out only when prepare refuses, because no state exists yet.
Json envelope(bool ok, const Json* state) {
  Json result = {{"ok", ok}};
  if (state != nullptr) result["state"] = *state;
  return result;
}

// A refusal: the step's `error` when it is a string, else the default text
// of its classification.
Json refused(std::string_view classification, const Json* state, const Json* step_result) {
  Json result = envelope(false, state);
  result["failureClassification"] = classification;
  const auto error = step_result ? core::string_at(*step_result, "error") : std::nullopt;
  // The default text is read under /passDefaults/ keyed by the classification, for example
  // "/passDefaults/provider_error".
  result["error"] = error ? *error : std::string(world_pass_text("/passDefaults/" + std::string(classification)));
  return result;
}

bool attempts_spent(const Json& state) {
  // A missing or non-integer attempt never counts as spent; an attempt of 3 or more does.
  const auto attempt = core::i64_at(state, "attempt");
  return attempt && *attempt >= kFillAttemptLimit;
}

}  // namespace

const WorldFillSteps& default_world_fill_steps() {
  // A function-local static, built once on first use and shared by every caller; the prepare
  // lambda only lifts init_fill_pass_state's plain JSON into a Result.
  static const WorldFillSteps steps{
      [](const Json& input) -> core::Result<Json> { return init_fill_pass_state(input); },
      build_fill_pass_prompt,
      [](const Json& preview, const Json& pass_input) {
        return provider::run_request_from_prompt_preview(preview, pass_input, "chat", kDefaultTemperature,
                                                         kDefaultMaxOutputTokens);
      },
      run_fill_pass_apply_step,
  };
  return steps;
}

core::Result<Json> run_world_fill_pass(const Json& input) { return run_world_fill_pass_with(input, default_world_fill_steps()); }

core::Result<Json> run_world_fill_pass_with(const Json& input, const WorldFillSteps& steps) {
  const Json stepped = pass_input_without_secrets(input);
  auto prepared = steps.prepare(stepped);
  if (!prepared) return core::fail(prepared.error());
  if (!is_literal_true(core::find_key(*prepared, "ok"))) return refused("fill_prepare_failed", nullptr, &*prepared);
  const Json* prepared_state = core::find_key(*prepared, "state");
  if (prepared_state == nullptr) return core::fail("Fill pass prepare missing state.");
  Json state = *prepared_state;
  const Json* needs_provider = core::find_key(*prepared, "needsProvider");
  // Only an explicit false skips the rounds; a missing or non-boolean needsProvider goes on to the
  // provider.
  if (needs_provider != nullptr && needs_provider->is_boolean() && !needs_provider->get<bool>()) {
    Json result = envelope(true, &state);
    result["skipped"] = true;
    return result;
  }
  // The round counter is separate from the state's attempt, so a steps set that never raises
  // attempt still stops after kFillPassProviderRoundLimit calls.
  for (int round = 1;; ++round) {
    // Built from the stripped input each round, so earlier rounds reach later ones only through
    // `state`.
    Json round_input = pass_round_input(stepped, state);
    auto preview = steps.prompt(round_input);
    if (!preview) return core::fail(preview.error());
    if (!is_literal_true(core::find_key(*preview, "ok"))) return refused("fill_prompt_failed", &state, &*preview);
    // The provider call alone gets the caller's settings, keys included.
    auto reply = steps.provider_round(*preview, pass_round_input(input, state));
    if (!reply) return core::fail(reply.error());
    if (!reply->ok) {
      // A failed reply without error text falls back to the default provider_error text.
      const Json reply_error = reply->error ? Json{{"error", *reply->error}} : Json::object();
      return refused("provider_error", &state, &reply_error);
    }
    if (round_input.is_object()) round_input["providerOutput"] = provider::build_provider_output(*reply);
    auto applied = steps.apply(round_input);
    if (!applied) return core::fail(applied.error());
    if (!is_literal_true(core::find_key(*applied, "ok"))) return refused("fill_apply_failed", &state, &*applied);
    const Json* next = core::find_key(*applied, "state");
    if (next == nullptr) return core::fail("Fill pass apply missing state.");
    state = *next;
    // Example: if apply returns attempt 3 with shouldContinue true, attempts_spent still stops the
    // loop.
    const bool again = is_literal_true(core::find_key(*applied, "shouldContinue")) && !attempts_spent(state);
    // An exhausted state still returns ok true: completed means the rounds ended, not that the
    // last patch passed its check.
    if (!again || round >= kFillPassProviderRoundLimit) return envelope(true, &state);
  }
}

core::Result<Json> run_world_entry_fill_pass(const Json& input) {
  auto fill = run_world_fill_pass(input);
  if (!fill) return core::fail(fill.error());
  Json finishing = pass_input_without_secrets(input);
  // A non-object input is passed on unchanged, without fillResult.
  if (finishing.is_object()) {
    finishing["fillResult"] = std::move(*fill);
    finishing.erase("providerOutput");
  }
  return finish_world_entry_translate(finishing);
}

}  // namespace talmosk::world_pass
