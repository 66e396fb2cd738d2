/*
 * Routes the write layer's rename, hard link and unlink through a process-wide seam held in an
 * atomic pointer that starts at the real implementation. ScopedProjectFileSeam swaps in another
 * seam and puts back the one it replaced when it ends.
 */
#include "project_host/files/project_file_seam.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace talmosk::project_host {
namespace {

class RealProjectFileSeam final : public ProjectFileSeam {
 public:
  std::error_code rename(const std::string& from, const std::string& to) const override {
    if (std::rename(from.c_str(), to.c_str()) == 0) return {};
    return std::error_code(errno, std::system_category());
  }
};

const RealProjectFileSeam real_seam;
std::atomic<const ProjectFileSeam*> current_seam{&real_seam};

}  // namespace

std::error_code ProjectFileSeam::link(const std::string& from, const std::string& to) const {
  if (::link(from.c_str(), to.c_str()) == 0) return {};
  return std::error_code(errno, std::system_category());
}

std::error_code ProjectFileSeam::remove(const std::string& path) const {
  if (::unlink(path.c_str()) == 0) return {};
  return std::error_code(errno, std::system_category());
}

const ProjectFileSeam& active_project_file_seam() { return *current_seam.load(); }

// exchange returns the seam in force, so nested scopes restore in the reverse order of their
// creation.
ScopedProjectFileSeam::ScopedProjectFileSeam(const ProjectFileSeam& seam) : previous_(current_seam.exchange(&seam)) {}

ScopedProjectFileSeam::~ScopedProjectFileSeam() { current_seam.store(previous_); }

}  // namespace talmosk::project_host
