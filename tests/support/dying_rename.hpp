// A project file seam that stops the process with SIGKILL just before its
// rename number `kill_at` (counting from 0), or its removal number `kill_at`
// when asked to die at a removal, as a kill -9 at that moment would: for a
// child role (child_role.hpp) that is to die mid-write.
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
  enum class Step { Rename, Removal };

  explicit DyingRename(int kill_at = 0, Step step = Step::Rename) : kill_at_(kill_at), step_(step) {}
  std::error_code rename(const std::string& from, const std::string& to) const override {
    if (step_ == Step::Rename && renames_++ == kill_at_) ::kill(::getpid(), SIGKILL);
    std::error_code error;
    std::filesystem::rename(from, to, error);
    return error;
  }
  std::error_code remove(const std::string& path) const override {
    if (step_ == Step::Removal && removals_++ == kill_at_) ::kill(::getpid(), SIGKILL);
    return ProjectFileSeam::remove(path);
  }

 private:
  int kill_at_;
  Step step_;
  mutable int renames_ = 0;
  mutable int removals_ = 0;
};

}  // namespace talmosk::testing
