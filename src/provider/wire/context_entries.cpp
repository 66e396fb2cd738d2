/*
 * Builds compact context items: the context block of one executed read tool and the "id -> name"
 * label of a World Bible entity.
 */
#include "provider/wire/context_entries.hpp"

#include <utility>

#include "core/unicode.hpp"

namespace talmosk::provider {

std::optional<core::Json> execution_to_context_block(const core::Json& execution, std::uint8_t pass) {
  const std::string text(core::trim_white_space(core::string_at(execution, "text").value_or("")));
  // Only an explicit false excludes; a missing or non-boolean included flag keeps the entry.
  if (text.empty() || core::bool_at(execution, "included") == false) return std::nullopt;
  const std::string name = core::string_at(execution, "name").value_or("context");
  const core::Json* given_count = core::find_key(execution, "charCount");
  // A given count is used only when it is a non-negative integer; -1 or 12.5 fall back to counting
  // the code points of the trimmed text.
  const bool count_usable = given_count != nullptr && given_count->is_number_integer() &&
                            (given_count->is_number_unsigned() || given_count->get<std::int64_t>() >= 0);
  core::Json block = {{"tool", name}, {"sectionName", name}, {"pass", pass}};
  // The count is taken before the text is moved into the block, so this order must stay.
  block["charCount"] = count_usable ? *given_count : core::Json(core::code_point_count(text));
  block["text"] = std::move(text);
  return block;
}

std::string world_entity_label(const core::Json& entity) {
  std::string label = core::string_at(entity, "id").value_or("");
  const std::optional<std::string> name = core::string_at(entity, "canonicalName");
  if (name && !name->empty()) label += " -> " + *name;
  return label;
}

}  // namespace talmosk::provider
