// The Gemini calls of one attempt, plain and streamed: from the full URL, the
// key and the prepared body to a ProviderReply or an error text.
//
// The key goes only into the `x-goog-api-key` header, never into the URL.
// The plain call refuses repetitive text with the bare marker "degenerate",
// which the plain dispatcher turns into its one retry at a higher
// temperature. The streamed call with `stream` false hands the whole text to
// the sink as one delta; with `stream` true it forwards each event's text as
// its line completes, kept as received. Errors begin "Gemini " (see
// cloud_exchange.hpp). Safe from any thread; no state between calls.
#pragma once

#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "provider/dispatch/cloud_exchange.hpp"
#include "provider/client/provider_request.hpp"

namespace talmosk::provider {

// The plain call's error text for repetitive reply text.
inline constexpr std::string_view kGeminiDegenerateMarker = "degenerate";

core::Result<ProviderReply> call_gemini_generate(const CloudCallContext& context, std::string_view url,
                                                 std::string_view api_key, const core::Json& body);

core::Result<ProviderReply> stream_gemini_generate(const CloudCallContext& context, std::string_view url,
                                                   std::string_view api_key, const core::Json& body, bool stream,
                                                   const std::optional<StreamDeltaSender>& deltas);

}  // namespace talmosk::provider
