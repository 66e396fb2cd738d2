/*
 * Joins strings with a separator and replaces substrings in a copy of a text.
 */
#include "core/text_join.hpp"

namespace talmosk::core {

std::string join_texts(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string joined;
  for (std::size_t index = 0; index < pieces.size(); ++index) {
    if (index > 0) joined += separator;
    joined += pieces[index];
  }
  return joined;
}

std::string replace_all_text(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text: "a" to "aa" in "aa" gives "aaaa".
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace talmosk::core
