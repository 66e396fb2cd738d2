// The OpenAI calls of one attempt: chat completions and Responses, each plain
// and streamed, from a prepared header map and body to a ProviderReply or an
// error text.
//
// The dispatchers build the headers and body, open the span and record a
// failure on it; these calls do the exchange at the fixed OpenAI origin, read
// the answer, refuse an empty one (make_empty_reply_error), refuse
// repetitive text in the plain calls, and record success on the span. A
// streamed call with `stream` false reads one JSON body and hands its text to
// the sink in pieces; with `stream` true it reads the event stream and
// forwards every delta as its line completes. Errors begin "OpenAI " or
// "OpenAI Responses " (see cloud_exchange.hpp), plus "OpenAI returned
// repeated/degenerate text." and "OpenAI Responses returned
// repeated/degenerate text.". Safe from any thread; no state between calls.
#pragma once

#include <optional>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "provider/dispatch/cloud_exchange.hpp"
#include "provider/client/provider_request.hpp"

namespace talmosk::provider {

core::Result<ProviderReply> call_openai_chat(const CloudCallContext& context, const std::vector<HttpHeader>& headers,
                                             const core::Json& body);

core::Result<ProviderReply> stream_openai_chat(const CloudCallContext& context,
                                               const std::vector<HttpHeader>& headers, const core::Json& body,
                                               bool stream, const std::optional<StreamDeltaSender>& deltas);

core::Result<ProviderReply> call_openai_responses(const CloudCallContext& context,
                                                  const std::vector<HttpHeader>& headers, const core::Json& body);

core::Result<ProviderReply> stream_openai_responses(const CloudCallContext& context,
                                                    const std::vector<HttpHeader>& headers, const core::Json& body,
                                                    bool stream, const std::optional<StreamDeltaSender>& deltas);

}  // namespace talmosk::provider
