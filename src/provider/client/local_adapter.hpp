// The local server adapter: the request body for a local OpenAI-compatible
// chat-completions server, and the plain and streamed calls to it.
//
// The body reshapes the conversation for small local models (merged turns, a
// collapsed system-plus-user exchange, tool results as user text, the
// no-think switch for the Qwen and LFM families) and carries the sampling
// controls such servers accept. The plain call retries once with a larger
// output limit when asked to and the reply was cut off for length; the
// streamed call forwards content deltas as they arrive and falls back to the
// plain call when streaming is not allowed; a server that refuses the
// declared tools is asked once more without them. Both refuse empty and degenerate
// output with the texts below, all beginning "Local AI" (the stream reader
// adds "SSE stream read error: " and "Invalid SSE JSON: ").
//
// Calls run on the caller's thread over the shared HTTP client; an abort
// flag set meanwhile ends the exchange with "Provider request aborted.".
// The one state that outlives a call is the set of servers that refused
// tools (run_local_chat), guarded by its own mutex; every function is safe
// from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "provider/client/http_client.hpp"
#include "provider/client/inference_span.hpp"
#include "provider/wire/local_chat_messages.hpp"
#include "provider/wire/provider_message.hpp"
#include "provider/client/provider_request.hpp"
#include "provider/wire/stream_delta.hpp"
#include "provider/wire/stream_merge.hpp"
#include "provider/wire/tool_envelope.hpp"

namespace talmosk::provider {

// The request body (object keys in byte order): model, messages,
// temperature, top_p, min_p, repeat_penalty, repeat_last_n, stream,
// cache_prompt, plus tools (envelope with definitions), chat_template_kwargs
// (thinking-switch models) and max_tokens (when given). Never fails.
core::Json build_local_chat_body(std::string_view model, const std::vector<ProviderMessage>& messages,
                                 const std::optional<ProviderToolEnvelope>& envelope, double temperature,
                                 std::optional<std::uint32_t> max_tokens, bool stream,
                                 const LocalSamplingHints& sampling);

// One local call as the router prepares it.
struct LocalChatCall {
  std::string url{};    // ".../v1/chat/completions"
  std::string model{};  // sent as "model" and reported as the reply's model
  std::vector<ProviderMessage> messages{};
  std::optional<ProviderToolEnvelope> envelope{};
  std::optional<std::string> tool_protocol_text{};  // see ProviderRequest
  double temperature = 0.0;
  std::optional<std::uint32_t> max_tokens{};
  LocalAdapterHints hints{};
  SteadyInstant start{};  // taken right after the span opened
  AbortFlag abort{};
};

// One exchange with `body`; records success on `span`. Errors: the HTTP
// client's build error; "Local AI request failed: " + transport text;
// "Local AI error: <status> <reason> <body>"; "Local AI invalid JSON: " +
// parser text; "Local AI returned no text. <diagnostic>"; "Local AI returned
// repeated/degenerate text. Try a lower temperature, a stronger model, or a
// shorter chapter.".
core::Result<ProviderReply> call_local_chat(const LocalChatCall& call, const core::Json& body, InferenceSpan& span);

// The plain call, with at most one retry at a raised output limit when the
// hints ask for it and the reply's finish reason is a length reason; the
// retry's outcome, reply or error, is the result.
core::Result<ProviderReply> call_local_chat_with_truncation_retry(const LocalChatCall& call, InferenceSpan& span);

// The accumulators of one streamed call.
struct LocalStreamState {
  StreamAccumulator accumulator{};
  std::optional<core::Json> last_event{};
  core::Json merged = new_openai_chat_merged_payload();  // tool-call fragments gathered
};

// Folds one parsed event: it becomes the last event; a content delta is
// pushed (first-delta time, text, relay); a reasoning delta is appended to
// the reasoning text only; a finish reason replaces the stored one; the
// tool-call fragments are merged as the cloud chat stream merges them.
void fold_local_stream_event(LocalStreamState& state, core::Json event, const std::optional<StreamDeltaSender>& deltas);

// The streamed call, or — when `streaming_allowed` is false — the plain call
// with its reply marked streamed. Errors as call_local_chat, plus "SSE stream
// read error: ", "Invalid SSE JSON: ", "Local AI stream returned no text.
// <diagnostic or payload=missing>" and "Local AI returned
// repeated/degenerate text.".
core::Result<ProviderReply> stream_local_chat(const LocalChatCall& call, InferenceSpan& span, bool streaming_allowed,
                                              const std::optional<StreamDeltaSender>& deltas);

// True for the answer of a server that refuses the `tools` key: an HTTP 400
// whose text names tools.
bool is_local_tools_refusal(std::string_view error);

// The call as a server without tool support takes it: no definitions, and
// `tool_protocol_text` left out of the system messages (with the blank line
// that joined it to its neighbours). Answered tool rounds stay.
LocalChatCall without_declared_tools(const LocalChatCall& call);

// One local exchange, streamed or plain as `stream` says, asked once more
// without the declared tools when the server refuses them. The refusal is
// remembered for that chat URL and model until the process ends: later calls
// to them go without tools at once.
core::Result<ProviderReply> run_local_chat(const LocalChatCall& call, InferenceSpan& span, bool stream,
                                           bool streaming_allowed, const std::optional<StreamDeltaSender>& deltas);

// Forgets every remembered refusal (tests that reuse a port start clean).
void forget_local_tool_refusals();

}  // namespace talmosk::provider
