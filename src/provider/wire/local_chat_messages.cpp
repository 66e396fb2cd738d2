/*
 * Builds local server chat messages and appends the no-think switch to one chosen message when the
 * model name contains "qwen" or "lfm".
 */
#include "provider/wire/local_chat_messages.hpp"

#include "core/unicode.hpp"

namespace talmosk::provider {

bool wants_thinking_switch(std::string_view model_name) {
  // Full lower-casing makes names such as "Qwen2.5" and "LFM-7B" match.
  const std::string lower = core::to_lower_full(model_name);
  return lower.find("qwen") != std::string::npos || lower.find("lfm") != std::string::npos;
}

std::string append_no_think_marker(std::string_view content, std::string_view model_name) {
  constexpr std::string_view kMarker = "/no_think";
  std::string text(content);
  // The search runs on the original content, so an existing marker anywhere prevents a second one.
  if (wants_thinking_switch(model_name) && content.find(kMarker) == std::string_view::npos) {
    text += "\n\n";
    text += kMarker;
  }
  return text;
}

core::Json build_local_chat_messages(std::span<const ProviderMessage> messages, std::optional<std::size_t> no_think_at,
                                     std::string_view model_name) {
  core::Json built = core::Json::array();
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const ProviderMessage& message = messages[i];
    // An empty optional never equals i, so no message changes; an index past the end never matches
    // either.
    std::string content = no_think_at == i ? append_no_think_marker(message.content, model_name) : message.content;
    built.push_back(core::Json{{"role", message.role}, {"content", std::move(content)}});
  }
  return built;
}

}  // namespace talmosk::provider
