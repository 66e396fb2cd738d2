// Joining texts with a separator. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace talmosk::core {

// The pieces in order with `separator` between neighbours ("" for none).
std::string join_texts(const std::vector<std::string>& pieces, std::string_view separator);

}  // namespace talmosk::core
