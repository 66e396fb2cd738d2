// Provider calls made from a prompt preview rather than a compiled consult
// turn: a pass's prompt step yields {prompt: {systemPrompt, userPrompt},
// temperature, orchestrationHints, maxOutputTokens, modelLayerHints,
// localAdapterHints, egressManifest, runId}, and the pass's own input carries
// the provider settings and the run id. The World Bible passes run every
// provider round through run_request_from_prompt_preview.
//
// Hints are read by the graph request readers (graph_request_readers.hpp):
// a mistyped hint counts as absent. The call runs on the caller's thread,
// unstreamed and without an abort flag; a failed call is the reply's `ok`
// false, never an error text. Keys are attached from the credential store
// for the call only. Any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "provider/client/provider_request.hpp"
#include "provider/dispatch/preview_request.hpp"

namespace talmosk::provider {

// One call for the preview: "Prompt preview returned no prompt." without a
// `prompt`; the key attachment's error text when a stored key cannot be
// read; otherwise the reply, whatever it says.
core::Result<ProviderReply> run_request_from_prompt_preview(const core::Json& preview, const core::Json& pass_input,
                                                            std::string_view task, double default_temperature,
                                                            std::uint32_t default_max_output_tokens);

}  // namespace talmosk::provider
