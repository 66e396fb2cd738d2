// Fixtures of the retrieval node tests: a project folder whose documents are
// read through the process-wide read cache (dropped after every write and at
// the end), and run options that choose a retrieval mode.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "production_graph/state/production_state.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::production_graph::retrieve_fixture {

class ProjectFolder {
 public:
  ProjectFolder() = default;
  ~ProjectFolder() { project_host::invalidate_project_read_cache(path()); }
  ProjectFolder(const ProjectFolder&) = delete;
  ProjectFolder& operator=(const ProjectFolder&) = delete;

  void write(const std::string& file, const std::string& text) {
    talmosk::testing::write_file(dir_ / file, text);
    project_host::invalidate_project_read_cache(path());
  }
  std::string path() const { return dir_.path().string(); }
  std::filesystem::path operator/(std::string_view child) const { return dir_ / child; }

 private:
  talmosk::testing::TempDir dir_;
};

inline ProductionLoopRunOptionsState pre_retrieve_options(ProductionRetrieveMode mode) {
  ProductionLoopRunOptionsState options;
  options.pre_retrieve = mode;
  return options;
}

}  // namespace talmosk::production_graph::retrieve_fixture
