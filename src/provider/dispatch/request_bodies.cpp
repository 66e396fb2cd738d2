/*
 * Builds what a cloud dispatcher sends: OpenAI auth headers, the Gemini URL and the chat,
 * Responses and Gemini bodies. Each body builder takes the model and one ProviderRequest. The
 * message list and tool members come from the wire renderers; system text, temperature, output
 * limit and the Gemini thinking budget are set here. A request without max_output_tokens leaves
 * its limit key out of every body.
 */
#include "provider/dispatch/request_bodies.hpp"

#include <array>
#include <cmath>

#include "provider/wire/tool_calling.hpp"

namespace talmosk::provider {

using core::Json;

namespace {

constexpr std::uint32_t kGeminiThinkingBudget = 2048;

// Control bytes other than tab, and DEL, are refused; bytes 0x80 and above pass.
bool is_forbidden_header_byte(unsigned char byte) { return (byte < 0x20 && byte != 0x09) || byte == 0x7F; }

// A temperature that is not a finite number is written as null.
Json temperature_value(double temperature) {
  return std::isfinite(temperature) ? Json(temperature) : Json(nullptr);
}

}  // namespace

core::Result<std::vector<HttpHeader>> build_openai_headers(std::string_view api_key) {
  // The whole value is checked, prefix included, so a line feed at the end of a pasted key fails
  // the call before anything is sent.
  std::string authorization = "Bearer " + std::string(api_key);
  for (const char c : authorization) {
    if (is_forbidden_header_byte(static_cast<unsigned char>(c))) {
      return core::fail("Invalid OpenAI auth header: failed to parse header value");
    }
  }
  return std::vector<HttpHeader>{{"Content-Type", "application/json"}, {"Authorization", std::move(authorization)}};
}

std::string build_system_text(const std::vector<ProviderMessage>& messages) {
  std::string text;
  bool first = true;
  for (const ProviderMessage& message : messages) {
    if (message.role != "system") continue;
    // Separator only between parts: system messages "A" and "B" give "A\n\nB", with none leading
    // or trailing.
    if (!first) text += "\n\n";
    text += message.content;
    first = false;
  }
  return text;
}

std::string percent_encode_path_segment(std::string_view text) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      out.push_back('%');
      // High nibble then low: a space becomes "%20" and "/" becomes "%2F", so a model name holding
      // a slash stays one path segment.
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

std::string build_gemini_url(std::string_view base, std::string_view model, bool stream) {
  // Only the model is encoded; `base` is joined as given.
  return std::string(base) + "/v1beta/models/" + percent_encode_path_segment(model) +
         (stream ? ":streamGenerateContent?alt=sse" : ":generateContent");
}

Json build_openai_chat_body(std::string_view model, const ProviderRequest& request) {
  // Temperature is always present, null when not finite.
  Json body = {{"model", model},
               {"messages", append_openai_chat_tool_round(request.messages, request.tool_envelope)},
               {"temperature", temperature_value(request.temperature)}};
  if (auto tools = build_openai_chat_tools(request.tool_envelope)) body["tools"] = std::move(*tools);
  if (request.max_output_tokens) body["max_tokens"] = *request.max_output_tokens;
  return body;
}

Json build_responses_body(std::string_view model, const ProviderRequest& request) {
  ResponsesInput rendered = append_responses_tool_round(request.messages, request.tool_envelope);
  Json body = {{"model", model},
               {"input", std::move(rendered.input)},
               {"temperature", temperature_value(request.temperature)},
               {"reasoning", {{"summary", "auto"}}}};
  const std::string system = build_system_text(request.messages);
  // An empty system text leaves `instructions` out rather than sending "".
  if (!system.empty()) body["instructions"] = system;
  if (auto tools = build_responses_tools(request.tool_envelope)) body["tools"] = std::move(*tools);
  if (request.max_output_tokens) body["max_output_tokens"] = *request.max_output_tokens;
  return body;
}

Json build_gemini_body(std::string_view model, const ProviderRequest& request) {
  const std::string system = build_system_text(request.messages);
  Json generation_config = {{"temperature", temperature_value(request.temperature)}};
  if (request.max_output_tokens) generation_config["maxOutputTokens"] = *request.max_output_tokens;
  std::optional<Json> tools = build_gemini_function_declarations(request.tool_envelope);
  // Applied after maxOutputTokens is set and before the config moves into the body; the budget
  // depends on whether any tool declarations were produced.
  apply_gemini_thinking_budget(generation_config, model, tools.has_value());
  // systemInstruction is always present, an explicit null when there are no system messages.
  Json body = {{"systemInstruction", system.empty() ? Json(nullptr) : Json{{"parts", {{{"text", system}}}}}},
               {"contents", append_gemini_tool_round(request.messages, request.tool_envelope)},
               {"generationConfig", std::move(generation_config)}};
  if (tools) body["tools"] = std::move(*tools);
  return body;
}

void apply_gemini_thinking_budget(Json& generation_config, std::string_view model, bool tools_declared) {
  constexpr std::array<std::string_view, 3> kThinkingFamilies{"gemini-2.5", "gemini-2.0", "gemini-3"};
  // Without tools, or with a non-object config, nothing changes.
  if (!tools_declared || !generation_config.is_object()) return;
  for (const std::string_view family : kThinkingFamilies) {
    // Substring match: "models/gemini-2.5-flash" matches, "Gemini-2.5" does not; the first
    // matching family sets the budget and ends the loop.
    if (model.find(family) != std::string_view::npos) {
      generation_config["thinkingConfig"] = {{"thinkingBudget", kGeminiThinkingBudget}};
      return;
    }
  }
}

}  // namespace talmosk::provider
