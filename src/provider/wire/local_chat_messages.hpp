// Local server chat messages, with the no-think switch for the model
// families that understand it (Qwen and LFM): such a model is told not to
// think aloud by "/no_think" at the end of one user message.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "provider/wire/provider_message.hpp"

namespace talmosk::provider {

// True when the fully lower-cased model name contains "qwen" or "lfm".
bool wants_thinking_switch(std::string_view model_name);

// `content` followed by two line feeds and "/no_think" when the model wants
// the switch and the content does not already hold "/no_think" anywhere
// (case-sensitive); otherwise `content` unchanged.
std::string append_no_think_marker(std::string_view content, std::string_view model_name);

// One {role, content} object per message, in order, copied unchanged except
// the message at `no_think_at` (the caller passes the last "user" message),
// whose content gets append_no_think_marker. A position past the end
// changes nothing.
core::Json build_local_chat_messages(std::span<const ProviderMessage> messages, std::optional<std::size_t> no_think_at,
                                     std::string_view model_name);

}  // namespace talmosk::provider
