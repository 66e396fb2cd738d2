// The reply record of the project commands that work with files and file
// dialogs (creating, opening and importing projects, chapter files, covers).
//
// A plain value type: build one, set the fields the command fills, and turn
// it into JSON with to_json. Thread-safe as any value.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace talmosk::projects {

struct ProjectFileResult {
  bool success = false;
  std::optional<std::string> path{};
  std::optional<std::string> content{};
  std::optional<std::string> error{};
  std::optional<std::vector<std::string>> files{};
  std::optional<core::Json> config{};
  std::optional<std::string> file_name{};

  static ProjectFileResult failure(std::string error);
};

// The reply object: `success`, then `path`, `content`, `error`, `files` and
// `config` (null when unset) and `fileName` only when set.
core::Json to_json(const ProjectFileResult& result);

}  // namespace talmosk::projects
