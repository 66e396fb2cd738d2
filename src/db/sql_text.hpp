// Building SQL text from a store's field table, so the column order of every
// statement follows the one table. Only column names from the code's own
// tables go in here, never data: values are always bound as parameters.
#pragma once

#include <cstddef>
#include <string>

namespace talmosk::db {

// "a, b, c" from the `column` member of each field, in table order.
template <class Fields>
std::string column_list(const Fields& fields) {
  std::string list;
  for (const auto& field : fields) {
    if (!list.empty()) list.append(", ");
    list.append(field.column);
  }
  return list;
}

// "?1, ?2, ..., ?count".
inline std::string numbered_placeholders(std::size_t count) {
  std::string text;
  for (std::size_t index = 1; index <= count; ++index) {
    text.append(index == 1 ? "?" : ", ?").append(std::to_string(index));
  }
  return text;
}

}  // namespace talmosk::db
