// A project of twelve translated chapters for the publication tests: chapter
// 3's title holds "<", "&" and a control character, chapter 7 is Burmese,
// and a thirteenth chapter has no translation. Commands run through the
// command surface against the worker the fixture names; `run` starts the
// programs that read an export back (epubcheck, pandoc, python-docx).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/json.hpp"
#include "platform/dialogs.hpp"
#include "runtime/worker_bridge.hpp"
#include "support/build_paths.hpp"
#include "support/command_surface_fixture.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::testing {

inline constexpr const char* kTrickyTitle = "Tom <&> Jerry\x07 at night";
inline constexpr const char* kBurmeseTitle = "\xE1\x80\xA1\xE1\x80\x81\xE1\x80\x94\xE1\x80\xBA\xE1\x80\xB8 \xE1\x81\x87";
inline constexpr const char* kBurmeseText =
    "\xE1\x80\x99\xE1\x80\xBC\xE1\x80\x94\xE1\x80\xBA\xE1\x80\x99\xE1\x80\xAC \xE1\x80\x85\xE1\x80\xAC\xE1\x80\x9E"
    "\xE1\x80\xAC\xE1\x80\xB8\xE1\x81\x8B";

// The translation of chapter `n` (1-based); its first line is unique to it.
inline std::string fixture_translation(int n) {
  if (n == 7) return kBurmeseText;
  return "Marker line " + std::to_string(n) + " of the harbour.\nIt goes on.\n\nA second paragraph <script>x</script>.";
}

inline core::Json fixture_chapters() {
  core::Json chapters = core::Json::array();
  for (int n = 1; n <= 12; ++n) {
    std::string title = "Chapter " + std::to_string(n);
    if (n == 3) title = kTrickyTitle;
    if (n == 7) title = kBurmeseTitle;
    chapters.push_back({{"id", "c" + std::to_string(n)}, {"title", title}, {"original", "src"},
                        {"translated", fixture_translation(n)}});
  }
  chapters.push_back({{"id", "c13"}, {"title", "Untranslated"}, {"original", "src"}, {"translated", "  "}});
  return chapters;
}

// A shell command's output (standard error included) and exit status.
struct Ran {
  int status = -1;
  std::string output;
};

inline Ran run(const std::string& command) {
  Ran ran;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return ran;
  char buffer[4096];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) ran.output.append(buffer, count);
  ran.status = ::pclose(pipe);
  return ran;
}

// epubcheck's verdict on a book. Its Java VM starts with the quick compiler
// only and one garbage-collector thread: on a book this small the default
// optimising compiler spends about three times the CPU for a slower answer.
inline Ran epubcheck(const std::string& path) {
  return run("java -XX:TieredStopAtLevel=1 -XX:+UseSerialGC -XX:CICompilerCount=1 -jar /usr/share/java/epubcheck.jar '" +
             path + "'");
}

// Until the end of its scope no dialog can be shown, as on a machine without a desktop.
struct NoDialogs {
  NoDialogs() { platform::set_dialog_backend(platform::unavailable_dialogs()); }
  ~NoDialogs() { platform::set_dialog_backend(nullptr); }
  NoDialogs(const NoDialogs&) = delete;
  NoDialogs& operator=(const NoDialogs&) = delete;
};

class PublicationProjectTest : public CommandSurfaceTest {
 protected:
  void SetUp() override {
    runtime::stop_backend_workers();
    write_file(project_ / "project.json",
               R"({"id": "pub-project", "name": "The Harbour Book", "author": "A. Writer", "language_to": "Burmese"})");
    write_file(project_ / "chapters.json", fixture_chapters().dump());
  }
  void TearDown() override { runtime::stop_backend_workers(); }

  ScopedEnv readonly_{"TAL_MOSK_READONLY_WORKER", "0"};
  TempDir dir_;
  std::filesystem::path project_ = dir_ / "project";
  std::string path_ = project_.string();
};

}  // namespace talmosk::testing
