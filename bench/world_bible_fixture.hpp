// A project folder for World Bible benchmarks: a temporary folder (removed
// with the object) holding project.json and a world-bible.json of `entries`
// entries, each with names, prose, target naming and one change record, about
// as large as a long series' bible.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "core/json.hpp"
#include "runtime/worker_bridge.hpp"
#include "runtime/worker_calls.hpp"

namespace talmosk::bench {

// Every World Bible write ends by telling the back-end workers to drop their
// cached reads and waits for them. In the studio they are running; here the
// sidecar of this build stands in for them, started before the timing (a
// bench without a worker would instead pay a failed worker search, with its
// probe process, on every write). Call before the timed loop and
// runtime::stop_backend_workers() after it.
inline void start_sidecar_workers(const std::string& project_path) {
  ::setenv("TAL_MOSK_BACKEND_EXE", TAL_MOSK_BACKEND_PATH, 1);
  runtime::invalidate_project_read_caches(project_path);
}

inline core::Json bench_world_entry(int n) {
  const std::string id = "entry-" + std::to_string(n);
  const core::Json record{{"id", "record-" + std::to_string(n)}, {"entryId", id}, {"changedAt", "1700000000000"},
                          {"reason", "Imported"}, {"before", core::Json::object()}, {"after", core::Json::object()},
                          {"affectedPromptScope", {"prompt previews"}}, {"recalculationStatus", "pending"}};
  return core::Json{{"id", id},
                    {"canonicalName", "Name " + std::to_string(n)},
                    {"type", "character"},
                    {"aliases", {"Alias " + std::to_string(n), "Other " + std::to_string(n)}},
                    {"description", "A person met on the road in chapter " + std::to_string(n % 300) + "."},
                    {"naming", {{"sourceForms", {"Name " + std::to_string(n)}}, {"targetForms", {"Target " + std::to_string(n)}},
                                {"strict", false}, {"firstMentionRule", ""}, {"notes", ""}}},
                    {"content", {{"source", {{"description", "Source prose of entry " + std::to_string(n)}, {"summary", ""}}}}},
                    {"version", 1},
                    {"changeRecords", {record}}};
}

class WorldBibleProject {
 public:
  explicit WorldBibleProject(int entries) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tal-mosk-bench-world-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    core::Json bible{{"promptMemory", ""}, {"entries", core::Json::array()}, {"changeRecords", core::Json::array()}};
    for (int n = 0; n < entries; ++n) bible["entries"].push_back(bench_world_entry(n));
    write("world-bible.json", core::to_pretty_json(bible));
    write("project.json", R"({"id":"bench-project","name":"Bench"})");
  }
  ~WorldBibleProject() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  WorldBibleProject(const WorldBibleProject&) = delete;
  WorldBibleProject& operator=(const WorldBibleProject&) = delete;

  bool ok() const { return !dir_.empty(); }
  std::string path() const { return dir_.string(); }
  std::filesystem::path file(const std::string& name) const { return dir_ / name; }

  void write(const std::string& name, const std::string& text) const {
    std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary | std::ios::ate);
    std::string text(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
    in.seekg(0);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace talmosk::bench
