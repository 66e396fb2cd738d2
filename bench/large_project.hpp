// The large project the benchmarks share: 1,000 chapters of about 2,000
// words each (about two million words) on the split chapter store, written
// once per process into a temporary folder that is removed at exit.
#pragma once

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/json.hpp"
#include "projects/workspace_save.hpp"

namespace talmosk::bench {

inline constexpr int kChapters = 1000;
inline constexpr int kWordsPerChapter = 2000;

inline std::filesystem::path make_bench_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tal-mosk-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

inline std::string chapter_text(int chapter, int words = kWordsPerChapter) {
  std::string text;
  text.reserve(static_cast<std::size_t>(words) * 8);
  for (int word = 0; word < words; ++word) {
    text += "word" + std::to_string((chapter * 31 + word) % 997);
    text += (word % 15 == 14) ? ".\n" : " ";
  }
  return text;
}

inline std::string chapter_id(int chapter) { return "ch-" + std::to_string(chapter); }

// The project's files as one save batch: index and both bodies of each chapter.
inline core::Json large_project_files(int chapters = kChapters) {
  core::Json index = core::Json::array();
  core::Json files = core::Json::object();
  files["project.json"] = core::Json{{"title", "Bench"}};
  for (int chapter = 0; chapter < chapters; ++chapter) {
    const std::string id = chapter_id(chapter);
    index.push_back(core::Json{{"id", id}, {"title", "Chapter " + std::to_string(chapter)}});
    const std::string folder = "chapters/content/" + id + "/";
    files[folder + "source.md"] = chapter_text(chapter);
    files[folder + "translated.md"] = chapter_text(chapter + kChapters);
  }
  files["chapters/index.json"] = std::move(index);
  return files;
}

// A split-store project as the studio keeps one: index entries as the
// studio's chapter save writes them (their creation time and where their
// bodies lie), the bodies of `body_words` words written straight to their
// files (a 10,000-chapter book of 22 KB bodies is about 440 MB of text, and
// the studio's batch save syncs every file), then the index and project file
// through the studio.
inline void write_split_store(const std::filesystem::path& folder, int chapters, int body_words) {
  core::Json index = core::Json::array();
  for (int chapter = 0; chapter < chapters; ++chapter) {
    const std::string id = chapter_id(chapter);
    const std::string content = "chapters/content/" + id + "/";
    index.push_back(core::Json{{"id", id},
                               {"title", "Chapter " + std::to_string(chapter)},
                               {"createdAt", "2026-01-01T00:00:00.000Z"},
                               {"content",
                                {{"source", {{"path", content + "source.md"}}},
                                 {"translated", {{"path", content + "translated.md"}}}}}});
    const std::filesystem::path bodies = folder / "chapters" / "content" / id;
    std::filesystem::create_directories(bodies);
    std::ofstream(bodies / "source.md") << chapter_text(chapter, body_words);
    std::ofstream(bodies / "translated.md") << chapter_text(chapter + chapters, body_words);
  }
  const core::Json files{{"project.json", core::Json{{"title", "Bench"}}}, {"chapters/index.json", std::move(index)}};
  if (!projects::write_project_workspace(folder.string(), files)) std::abort();
}

inline double peak_resident_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

struct LargeProject {
  std::filesystem::path folder = make_bench_folder();
  core::Json files;
  explicit LargeProject(int chapters = kChapters) : files(large_project_files(chapters)) {
    if (!projects::write_project_workspace(folder.string(), files)) std::abort();
  }
  ~LargeProject() { std::filesystem::remove_all(folder); }
};

inline LargeProject& large_project() {
  static LargeProject instance;
  return instance;
}

}  // namespace talmosk::bench
