// Two small pieces every provider path shares: the refusal of an answer that
// arrived without error but holds no text, and the small result object of a
// provider call as the front end's summary and the worker read it.
//
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "provider/client/provider_request.hpp"

namespace talmosk::provider {

// Which OpenAI API produced an answer; counts only for the provider "openai".
enum class OpenAiReplyKind { ChatCompletions, Responses };

// Nothing when the answer is usable (an unanswered native tool call waits, or
// `text` holds anything but white space). Otherwise the kind's message ("OpenAI
// returned no text.", "OpenAI Responses stream returned no text.", "Gemini
// ...", "Local AI ...", chosen by the exact provider id; any unknown id reads
// as chat completions), a blank and the kind's diagnostic of `answer`, or
// "payload=missing" when there is no answer document.
std::optional<std::string> make_empty_reply_error(std::string_view provider_id, OpenAiReplyKind kind,
                                                  const core::Json* answer, std::string_view text,
                                                  bool has_unanswered_native_calls, bool streamed);

// {"ok": true, "translation": text or "", "provider": id or "unknown"} for a
// reply that succeeded, else {"ok": false, "error": its error or "Native
// provider HTTP failed."}.
core::Json build_provider_reply_envelope(const ProviderReply& reply);

}  // namespace talmosk::provider
