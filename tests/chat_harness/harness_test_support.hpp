// Small readers of harness reports shared by the chat harness tests.
#pragma once

#include <string>
#include <vector>

#include "core/json.hpp"

namespace talmosk::chat_harness::testing {

// The `code` of every finding of `list`, in order.
inline std::vector<std::string> codes(const core::Json& list) {
  std::vector<std::string> out;
  for (const core::Json& issue : list) out.push_back(issue.at("code").get<std::string>());
  return out;
}

// "blocked:<code>" for each issue, then "warning:<code>" for each warning.
inline std::vector<std::string> findings(const core::Json& report) {
  std::vector<std::string> out;
  for (const core::Json& issue : report.at("issues")) out.push_back("blocked:" + issue.at("code").get<std::string>());
  for (const core::Json& issue : report.at("warnings")) out.push_back("warning:" + issue.at("code").get<std::string>());
  return out;
}

}  // namespace talmosk::chat_harness::testing
