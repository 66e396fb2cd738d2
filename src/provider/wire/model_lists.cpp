/*
 * Reads provider model lists into entries of the form {"id": ...}, picks Gemini token limits and a
 * local server's context size, and maps a cloud slot to its settings key. Gemini names lose one
 * leading "models/" both when listed and when matched against a wanted model. The generateContent
 * check decides both which Gemini models are listed and which may supply fallback token limits.
 * Each function reads a parsed document and keeps nothing between calls.
 */
#include "provider/wire/model_lists.hpp"

#include <algorithm>

#include "core/unicode.hpp"
#include "provider/client/catalog.hpp"
#include "provider/wire/wire_json.hpp"

namespace talmosk::provider {

namespace {

using core::Json;

constexpr std::string_view kModelsPrefix = "models/";

Json model_entry(std::string_view id) { return Json{{"id", id}}; }

// Only one leading prefix goes, so "models/models/x" reads "models/x", and a name without the
// prefix comes back unchanged.
std::string_view without_models_prefix(std::string_view name) {
  if (name.starts_with(kModelsPrefix)) name.remove_prefix(kModelsPrefix.size());
  return name;
}

// An entry whose `supportedGenerationMethods` is an array lacking
// "generateContent" cannot answer; an entry without the array can.
bool can_generate_content(const Json& model) {
  const Json* methods = as_array(core::find_key(model, "supportedGenerationMethods"));
  if (methods == nullptr) return true;
  // The comparison is against a JSON string, so only string elements equal to "generateContent"
  // byte for byte count.
  return std::find(methods->begin(), methods->end(), Json("generateContent")) != methods->end();
}

GeminiTokenLimits limits_of(const Json& model) {
  return {positive_count_of(core::find_key(model, "inputTokenLimit")),
          positive_count_of(core::find_key(model, "outputTokenLimit"))};
}

}  // namespace

Json filter_openai_model_ids(const Json& data) {
  Json entries = Json::array();
  if (!data.is_array()) return entries;
  for (const Json& model : data) {
    const std::optional<std::string> id = core::string_at(model, "id");
    // Example: "gpt-4o" is kept because it contains "gpt", and "o1" because it starts with 'o';
    // "whisper-1" is dropped, as is any element without a string id.
    if (id && (id->find("gpt") != std::string::npos || id->starts_with('o'))) entries.push_back(model_entry(*id));
  }
  return entries;
}

std::optional<Json> read_gemini_model_entry(const Json& model) {
  const std::optional<std::string> name = core::string_at(model, "name");
  if (!name || !can_generate_content(model)) return std::nullopt;
  return model_entry(without_models_prefix(*name));
}

GeminiTokenLimits find_gemini_token_limits(const Json& reply, std::string_view model_name) {
  const Json* models = as_array(core::find_key(reply, "models"));
  if (models == nullptr) return {};
  // Only the stored name is stripped of "models/", so a wanted " gemini-pro " matches
  // "models/gemini-pro", while a wanted "models/gemini-pro" matches nothing and falls through to
  // the loop below.
  const std::string_view wanted = core::trim_white_space(model_name);
  if (!wanted.empty()) {
    for (const Json& model : *models) {
      const std::optional<std::string> name = core::string_at(model, "name");
      if (name && without_models_prefix(*name) == wanted) return limits_of(model);
    }
  }
  // This fallback pass is also reached after a failed match, and an entry with only an output
  // limit is enough: {input: none, output: 8192} is returned as it stands.
  for (const Json& model : *models) {
    if (!can_generate_content(model)) continue;
    const GeminiTokenLimits limits = limits_of(model);
    if (limits.input || limits.output) return limits;
  }
  return {};
}

std::optional<std::string> read_slot_active_model(const Json& settings, std::string_view slot_id) {
  struct SlotModelKey {
    std::string_view slot;
    std::string_view key;
  };
  // Slot ids compare byte for byte, so "OpenAI" finds no row and yields nothing.
  static constexpr SlotModelKey kKeys[] = {{"openai", "activeApiModel"}, {"gemini", "activeGeminiModel"}};
  for (const SlotModelKey& row : kKeys) {
    if (row.slot == slot_id) return read_text_setting(settings, row.key);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> read_local_context_window(const Json& reply) {
  const Json* first = first_element(core::find_key(reply, "data"));
  const Json* meta = first == nullptr ? nullptr : core::find_key(*first, "meta");
  if (meta == nullptr) return std::nullopt;
  // A zero or missing n_ctx falls through, so n_ctx 0 with n_ctx_train 4096 gives 4096.
  if (auto size = positive_count_of(core::find_key(*meta, "n_ctx"))) return size;
  return positive_count_of(core::find_key(*meta, "n_ctx_train"));
}

std::optional<Json> read_model_list_entry_id(const Json& element) {
  const Json* chosen = core::find_key(element, "id");
  if (chosen == nullptr) chosen = core::find_key(element, "name");
  const std::optional<std::string> text = text_of(chosen);
  if (!text || core::is_blank(*text)) return std::nullopt;
  return model_entry(core::trim_white_space(*text));
}

Json read_local_model_entries(const Json& reply) {
  Json entries = Json::array();
  const Json* list = core::find_key(reply, "data");
  if (list == nullptr) list = core::find_key(reply, "models");
  if (list == nullptr || !list->is_array()) return entries;
  // Elements that read_model_list_entry_id rejects are dropped, and the rest keep the list's
  // order.
  for (const Json& element : *list) {
    if (std::optional<Json> entry = read_model_list_entry_id(element)) entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace talmosk::provider
