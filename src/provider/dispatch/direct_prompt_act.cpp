/*
 * Turns a prepared prompt pair into one non-streamed provider call. The preview request is
 * rebuilt, its prompts and settings are read, and the keys are attached. The reply is then wrapped
 * as the front-end envelope alongside its trace id. Every failed step before the call returns an
 * error, while a failed provider reply is still answered as an envelope.
 */
#include "provider/dispatch/direct_prompt_act.hpp"

#include <optional>
#include <utility>

#include "core/unicode.hpp"
#include "core/uuid.hpp"
#include "platform/settings_secrets.hpp"
#include "provider/dispatch/empty_reply.hpp"
#include "provider/dispatch/graph_request_readers.hpp"
#include "provider/dispatch/preview_request.hpp"
#include "provider/dispatch/production_act.hpp"
#include "provider/dispatch/request_entry.hpp"

namespace talmosk::provider {

core::Result<DirectPromptActReply> run_direct_prompt_act(core::Json prepared, const DirectPromptActSettings& settings) {
  auto completed = build_preview_request(std::move(prepared));
  if (!completed) return std::unexpected(std::move(completed.error()));
  // The sendable body lives under "request" of the completed preview, and nothing can be sent
  // without it.
  const core::Json* body = core::find_key(*completed, "request");
  if (body == nullptr) return core::fail("AI request missing body.");
  const std::string system_prompt = core::string_at(*body, "systemPrompt").value_or("");
  const std::string user_prompt = core::string_at(*body, "userPrompt").value_or("");
  const core::Json* given_settings = core::find_key(*body, "settings");
  // Absent settings start as an empty object, so the keys always have an object to be attached to.
  auto with_keys =
      platform::attach_keychain_runtime_secrets(given_settings != nullptr ? *given_settings : core::Json::object());
  if (!with_keys) return std::unexpected(std::move(with_keys.error()));

  ProviderRequest request;
  request.task = settings.task;
  // Each act gets a fresh run id, so separate acts never share one.
  request.run_id = core::new_uuid_v4();
  request.settings = std::move(*with_keys);
  request.messages = build_prompt_messages(system_prompt, user_prompt, false);
  request.temperature = settings.temperature;
  // A chapter summary for a small model fits its answer beside the prompt.
  request.max_output_tokens = fit_output_to_window(settings.max_output_tokens, request.settings, system_prompt, user_prompt);
  // No delta sink is given, so the reply arrives whole. A failed reply is not an error of this
  // function; it becomes an {"ok": false} envelope below.
  const ProviderReply reply = run_provider_request(std::move(request), std::nullopt, nullptr, settings.db);
  std::optional<std::string> trace_id;
  // A blank trace id is dropped, so the caller sees no trace id rather than an empty string.
  if (reply.otel_trace_id && !core::is_blank(*reply.otel_trace_id)) trace_id = reply.otel_trace_id;
  return DirectPromptActReply{build_provider_reply_envelope(reply), std::move(trace_id)};
}

}  // namespace talmosk::provider
