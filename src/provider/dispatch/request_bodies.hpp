// What a cloud dispatcher prepares before the HTTP exchange: the OpenAI
// header map, the Gemini URL, and the JSON body of OpenAI chat completions,
// OpenAI Responses and Gemini generateContent, all from one ProviderRequest.
//
// The messages, tool rounds and tool definitions come from the wire renderers
// (tool_calling.hpp); this module only says which renderer fills which member
// and when a member is there. The key travels in a header only: the OpenAI
// key as a Bearer value checked here before anything is sent, the Gemini key
// in `x-goog-api-key`, set by the Gemini call. Pure functions; safe from any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "provider/client/http_client.hpp"
#include "provider/client/provider_request.hpp"

namespace talmosk::provider {

// Content-Type "application/json" and Authorization "Bearer <key>" (the key
// as given). Fails with "Invalid OpenAI auth header: failed to parse header
// value" when the value holds a byte 0x00-0x08, 0x0A-0x1F or 0x7F (a tab and
// bytes 0x80 and above pass).
core::Result<std::vector<HttpHeader>> build_openai_headers(std::string_view api_key);

// The contents of the messages whose role is exactly "system", joined with
// two line feeds; empty without such messages.
std::string build_system_text(const std::vector<ProviderMessage>& messages);

// Every byte of `text` outside A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
std::string percent_encode_path_segment(std::string_view text);

// "<base>/v1beta/models/<model, percent-encoded>:generateContent", or
// ":streamGenerateContent?alt=sse" when `stream`. `base` has no final slash.
std::string build_gemini_url(std::string_view base, std::string_view model, bool stream);

// {model, messages, temperature, tools?, max_tokens?}.
core::Json build_openai_chat_body(std::string_view model, const ProviderRequest& request);

// {model, input, instructions? (system text when not empty), temperature,
// reasoning {"summary": "auto"}, tools?, max_output_tokens?}.
core::Json build_responses_body(std::string_view model, const ProviderRequest& request);

// {systemInstruction (null without system text), contents, generationConfig
// {temperature, maxOutputTokens?, thinkingConfig?}, tools?}.
core::Json build_gemini_body(std::string_view model, const ProviderRequest& request);

// Sets generationConfig.thinkingConfig to {"thinkingBudget": 2048} when tools
// are declared, the model name contains "gemini-2.5", "gemini-2.0" or
// "gemini-3" (case-sensitive) and `generation_config` is an object.
void apply_gemini_thinking_budget(core::Json& generation_config, std::string_view model, bool tools_declared);

}  // namespace talmosk::provider
