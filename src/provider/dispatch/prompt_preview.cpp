/*
 * Turns a pass's prompt preview into one ProviderRequest and sends it through the request entry.
 * Settings come from the pass input with stored keys attached. Temperature and output limit fall
 * back to the caller's defaults. The request is unstreamed, with no abort flag and no database.
 */
#include "provider/dispatch/prompt_preview.hpp"

#include <utility>

#include "platform/settings_secrets.hpp"
#include "provider/dispatch/graph_request_readers.hpp"
#include "provider/dispatch/request_entry.hpp"

namespace talmosk::provider {
namespace {

std::string preview_prompt_text(const core::Json& prompt, std::string_view key) {
  // A prompt that is not an object, or a missing key, gives an empty text rather than an error.
  return prompt.is_object() ? core::string_at(prompt, key).value_or("") : std::string();
}

}  // namespace

core::Result<ProviderReply> run_request_from_prompt_preview(const core::Json& preview, const core::Json& pass_input,
                                                            std::string_view task, double default_temperature,
                                                            std::uint32_t default_max_output_tokens) {
  const core::Json* prompt = core::find_key(preview, "prompt");
  if (!prompt) return core::fail("Prompt preview returned no prompt.");
  const core::Json* settings = core::find_key(pass_input, "settings");
  // Without settings in the pass input, keys are attached to an empty object; a key read failure
  // ends the call before any request is built.
  auto attached = platform::attach_keychain_runtime_secrets(settings ? *settings : core::Json::object());
  if (!attached) return core::fail(attached.error());

  ProviderRequest request;
  request.task = std::string(task);
  request.settings = std::move(*attached);
  // The pass input's runId wins, then the preview's, then "".
  request.run_id = core::string_at(pass_input, "runId").value_or(core::string_at(preview, "runId").value_or(""));
  // Preview temperature, then orchestrationHints.temperature, then the default; a non-number
  // counts as absent, e.g. "0.3" as a string with hint 0.2 gives 0.2.
  if (const core::Json* temperature = core::find_key(preview, "temperature"); temperature && temperature->is_number()) {
    request.temperature = temperature->get<double>();
  } else if (const core::Json* hinted = core::find_key_path(preview, "/orchestrationHints/temperature");
             hinted && hinted->is_number()) {
    request.temperature = hinted->get<double>();
  } else {
    request.temperature = default_temperature;
  }
  request.max_output_tokens = resolve_max_output_tokens(preview, default_max_output_tokens);
  request.max_output_tokens_cap = read_round_sampling(preview).max_output_tokens_cap;
  const core::Json* single = core::find_key_path(preview, "/modelLayerHints/preferSingleUserMessage");
  request.messages = build_prompt_messages(preview_prompt_text(*prompt, "systemPrompt"),
                                           preview_prompt_text(*prompt, "userPrompt"),
                                           single && single->is_boolean() && single->get<bool>());
  request.local_adapter_hints = read_local_adapter_hints(preview);
  request.provider_retry = read_provider_retry_hints(preview);
  if (const core::Json* manifest = core::find_key(preview, "egressManifest")) request.egress_manifest = *manifest;
  // Null abort and db: the call is never aborted and the gate records no pending confirmation.
  return run_provider_request(std::move(request), std::nullopt, nullptr, nullptr);
}

}  // namespace talmosk::provider
