// A project file seam whose rename number `kill_at` (counting from 0) stops
// the process with SIGKILL just before it renames, as a kill -9 at that
// moment would: for a child role (child_role.hpp) that is to die mid-write.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "project_host/files/project_file_seam.hpp"

namespace talmosk::testing {

class DyingRename final : public project_host::ProjectFileSeam {
 public:
  explicit DyingRename(int kill_at = 0) : kill_at_(kill_at) {}
  std::error_code rename(const std::string& from, const std::string& to) const override {
    if (renames_++ == kill_at_) ::kill(::getpid(), SIGKILL);
    std::error_code error;
    std::filesystem::rename(from, to, error);
    return error;
  }

 private:
  int kill_at_;
  mutable int renames_ = 0;
};

}  // namespace talmosk::testing
