#include "projects/project_file_result.hpp"

#include <utility>

namespace talmosk::projects {

namespace {

template <class T>
core::Json or_null(const std::optional<T>& value) {
  return value ? core::Json(*value) : core::Json(nullptr);
}

}  // namespace

ProjectFileResult ProjectFileResult::failure(std::string error) {
  ProjectFileResult result;
  result.error = std::move(error);
  return result;
}

core::Json to_json(const ProjectFileResult& result) {
  core::Json reply = core::Json::object();
  reply["success"] = result.success;
  reply["path"] = or_null(result.path);
  reply["content"] = or_null(result.content);
  reply["error"] = or_null(result.error);
  reply["files"] = or_null(result.files);
  reply["config"] = or_null(result.config);
  if (result.file_name) reply["fileName"] = *result.file_name;
  return reply;
}

}  // namespace talmosk::projects
