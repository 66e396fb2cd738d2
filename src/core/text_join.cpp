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

}  // namespace talmosk::core
