// Small readers shared by the production harness tests.
#pragma once

#include <string>
#include <vector>

#include "core/json.hpp"

namespace talmosk::production_harness::test {

// The `code` of every element of a JSON array, in order.
inline std::vector<std::string> codes_of(const core::Json& list) {
  std::vector<std::string> codes;
  for (const core::Json& element : list) codes.push_back(element.value("code", std::string("<none>")));
  return codes;
}

// `count` paragraphs "<word> <i>" separated by blank lines.
inline std::string paragraphs(std::size_t count, const std::string& word = "Paragraph") {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += "\n\n";
    text += word + " " + std::to_string(i + 1);
  }
  return text;
}

}  // namespace talmosk::production_harness::test
