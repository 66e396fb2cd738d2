// Readers of provider model lists: the usable models of the OpenAI, Gemini
// and local server lists, Gemini token limits, the active model of a cloud
// slot, and the context size a local server reports.
//
// A model list entry is the JSON object {"id": <model id>}. The readers
// never fail: malformed parts of a list are skipped and missing values come
// out as absent. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace talmosk::provider {

// The entries of an OpenAI `data` array whose string `id` contains "gpt" or
// begins with "o" (case-sensitive), in their order. Not an array → [].
core::Json filter_openai_model_ids(const core::Json& data);

// One element of a Gemini `models` array: an entry with the `name` less one
// leading "models/", when `name` is a string and `supportedGenerationMethods`
// (when it is an array) holds "generateContent".
std::optional<core::Json> read_gemini_model_entry(const core::Json& model);

struct GeminiTokenLimits {
  std::optional<std::uint64_t> input;
  std::optional<std::uint64_t> output;

  bool operator==(const GeminiTokenLimits&) const = default;
};

// The limits of the model whose name (less "models/") equals the trimmed
// `model_name`; that entry decides even without limits. With an empty name
// or no match, the first entry able to generate content that has a limit.
// A limit counts only as an integer above 0.
GeminiTokenLimits find_gemini_token_limits(const core::Json& reply, std::string_view model_name);

// The active model of a cloud slot: `activeApiModel` for "openai",
// `activeGeminiModel` for "gemini", as text settings (non-blank, trimmed).
// Nothing for another slot or an unset key; no default model is applied.
std::optional<std::string> read_slot_active_model(const core::Json& settings, std::string_view slot_id);

// The context size of a local server's model list: the first model's
// `meta.n_ctx`, else `meta.n_ctx_train`, each only as an integer above 0.
std::optional<std::uint64_t> read_local_context_window(const core::Json& reply);

// One element of a local server's model list: an entry with its `id`, or,
// without an `id` member, its `name`, trimmed; nothing when the chosen
// member is no text or blank (a present but unusable `id` does not fall
// back to `name`).
std::optional<core::Json> read_model_list_entry_id(const core::Json& element);

// The entries of a local server's model list reply: its `data` array, or,
// without a `data` member, its `models` array (a `data` that is not an
// array gives []).
core::Json read_local_model_entries(const core::Json& reply);

}  // namespace talmosk::provider
