/*
 * Two lenient readers that turn a JSON value into a string list or a non-negative count, with an
 * empty result in place of an error.
 */
#include "chat_act/document_values.hpp"

namespace talmosk::chat_act {

using core::Json;

std::vector<std::string> string_elements(const Json* list) {
  std::vector<std::string> out;
  if (list == nullptr || !list->is_array()) return out;
  for (const Json& item : *list) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<std::uint64_t> non_negative_integer(const Json* value) {
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  // Unsigned values are taken as they are, so numbers above the int64 range are not lost; only
  // signed ones need the sign check.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  const std::int64_t number = value->get<std::int64_t>();
  if (number < 0) return std::nullopt;
  return static_cast<std::uint64_t>(number);
}

}  // namespace talmosk::chat_act
