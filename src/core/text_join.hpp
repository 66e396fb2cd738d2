// Joining texts with a separator, replacing a text, and finding a text in a
// list of names.
// Pure and thread-safe.
#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talmosk::core {

// The pieces in order with `separator` between neighbours ("" for none).
std::string join_texts(const std::vector<std::string>& pieces, std::string_view separator);

// `text` with every occurrence of `from` (not empty) replaced by `to`, left to
// right; a replacement is not searched again.
std::string replace_all_text(std::string text, std::string_view from, std::string_view to);

// Whether `text` equals one of `names` byte for byte.
inline bool is_one_of(std::string_view text, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), text) != names.end();
}

}  // namespace talmosk::core
