/*
 * Checks the project-path guard. resolve_project_path joins a relative path onto an absolute
 * project folder and refuses any path that could leave it. resolve_project_path_text reads the
 * joined file as UTF-8 text. ProjectFolderReader must answer exactly as the guarded read does,
 * path by path. The fixture builds a "novel" project next to an "outside" folder, so links and
 * escape attempts have a real target. Results are flattened to "ok:<path>" or "error:<message>"
 * strings, so each table case compares one value.
 */
#include "project_host/guard/path_guard.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace talmosk::project_host {
namespace path_guard_test {

using talmosk::testing::TempDir;
using talmosk::testing::write_file;

// The one message every escape refusal shares, whether the path is refused for its spelling or for
// where a link leads.
constexpr const char* kEscapes = "relative path escapes project folder";

// Turns a result into one comparable string. On success the joined path comes back as spelled, not
// canonicalised: the cases below keep "a/./b.json" with its "./".
std::string outcome(std::string_view project, std::string_view relative) {
  auto resolved = resolve_project_path(project, relative);
  return resolved ? "ok:" + *resolved : "error:" + display_project_path_error(resolved.error());
}

class PathGuard : public ::testing::Test {
 protected:
  // The outside folder sits beside novel, so "../outside" or a link to it names a real file. A
  // refusal here therefore comes from the rule, not from a missing target.
  void SetUp() override {
    write_file(root_ / "novel" / "style-bible.json", "{}");
    std::filesystem::create_directories(root_ / "novel" / "chapters");
    write_file(root_ / "outside" / "secret.json", "{}");
  }
  std::string project() const { return (root_ / "novel").string(); }

  TempDir root_;
};

// None of the accepted paths exist on disk, yet they still resolve, so acceptance rests on the
// path text alone. A "./" in the middle is accepted, but a leading "./" is refused. Backslashes,
// drive letters, UNC prefixes and an embedded NUL are all refused with the same escape message. An
// empty relative path names the folder itself, with a trailing slash.
TEST_F(PathGuard, SyntacticRulesRefuseBeforeTouchingTheDisk) {
  const std::pair<std::string, std::string> cases[] = {
      {"a/./b.json", "ok:" + project() + "/a/./b.json"},
      {"chapters/new/ch-9.md", "ok:" + project() + "/chapters/new/ch-9.md"},
      {"", "ok:" + project() + "/"},
      {"./b.json", std::string("error:") + kEscapes},
      {"a/../b.json", std::string("error:") + kEscapes},
      {"a\\..\\b.json", std::string("error:") + kEscapes},
      {"/etc/passwd", std::string("error:") + kEscapes},
      {"\\b.json", std::string("error:") + kEscapes},
      {"C:b.json", std::string("error:") + kEscapes},
      {"C:\\Other\\b.json", std::string("error:") + kEscapes},
      {"\\\\server\\share\\b.json", std::string("error:") + kEscapes},
      {std::string("a\0b.json", 8), std::string("error:") + kEscapes},
  };
  for (const auto& [relative, expected] : cases) EXPECT_EQ(outcome(project(), relative), expected) << relative;
}

// Each folder here is relative: a bare relative path, a Windows drive path, the empty string and
// an unexpanded "~". That error wins even over an escaping relative path.
TEST_F(PathGuard, TheProjectFolderMustBeAbsoluteAndExist) {
  for (const char* folder : {"Books/Novel", "C:\\Books\\Novel", "", "~/novel"}) {
    EXPECT_EQ(outcome(folder, "../anything"), "error:project path is not absolute") << folder;
  }
  // A NUL would cut the folder short at the system call: "<root>/novel\0x"
  // must not name "<root>/novel".
  EXPECT_EQ(outcome(project() + std::string("\0/elsewhere", 11), "style-bible.json"), std::string("error:") + kEscapes);
  // A folder that is absolute but missing fails with the Io kind, and its display is the system's
  // own message text.
  auto missing = resolve_project_path((root_ / "gone").string(), "x.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ProjectPathErrorKind::Io);
  EXPECT_EQ(display_project_path_error(missing.error()), "No such file or directory");
}

// Links to outside folders are refused even when the file under them does not exist. Links to
// single outside files are refused too.
TEST_F(PathGuard, ALinkInsideTheProjectToElsewhereRefusesEverythingBelowIt) {
  std::filesystem::create_directory_symlink(root_ / "outside", root_ / "novel" / "linked");
  std::filesystem::create_symlink(root_ / "outside" / "secret.json", root_ / "novel" / "secret-link.json");
  EXPECT_EQ(outcome(project(), "linked/secret.json"), std::string("error:") + kEscapes);
  EXPECT_EQ(outcome(project(), "linked/not-there.json"), std::string("error:") + kEscapes);
  EXPECT_EQ(outcome(project(), "secret-link.json"), std::string("error:") + kEscapes);
  // A link inside that stays inside is fine.
  std::filesystem::create_directory_symlink(root_ / "novel" / "chapters", root_ / "novel" / "chapters-link");
  EXPECT_EQ(outcome(project(), "chapters-link/1.md"), "ok:" + project() + "/chapters-link/1.md");
}

// The returned path keeps the link spelling of the project folder, not its target. A trailing
// slash on the folder does not double the separator.
TEST_F(PathGuard, AProjectReachedThroughALinkIsStillItself) {
  std::filesystem::create_directory_symlink(root_ / "novel", root_ / "novel-link");
  const std::string through_link = (root_ / "novel-link").string();
  EXPECT_EQ(outcome(through_link, "style-bible.json"), "ok:" + through_link + "/style-bible.json");
  EXPECT_EQ(outcome(through_link + "/", "style-bible.json"), "ok:" + through_link + "/style-bible.json");
}

// Decoding failures and file-system failures share one error type, and display_project_path_error
// gives each its own message.
TEST_F(PathGuard, ReadsGuardedTextAndRefusesBrokenText) {
  write_file(root_ / "novel" / "settings.json", "{\"a\": \"ü\"}");
  write_file(root_ / "novel" / "broken.json", "{\"a\": \"\xff\"}");
  EXPECT_EQ(*resolve_project_path_text(project(), "settings.json"), "{\"a\": \"ü\"}");
  auto broken = resolve_project_path_text(project(), "broken.json");
  ASSERT_FALSE(broken);
  EXPECT_EQ(display_project_path_error(broken.error()), "stream did not contain valid UTF-8");
  auto missing = resolve_project_path_text(project(), "missing.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(display_project_path_error(missing.error()), "No such file or directory");
  // resolve_project_path_or_text carries its error as a plain string that compares directly with
  // the escape message.
  EXPECT_EQ(resolve_project_path_or_text(project(), "../x").error(), kEscapes);
  // A folder is no empty file.
  for (const char* folder : {"chapters", ""}) {
    auto read = resolve_project_path_text(project(), folder);
    ASSERT_FALSE(read) << folder;
    EXPECT_EQ(display_project_path_error(read.error()), "Is a directory") << folder;
  }
}

// The folder reader answers what the guarded read answers, path by path:
// links that stay inside (relative, absolute, or leaving and coming back)
// are read, every way out is refused with the same error, and one buffer
// carries file after file.
TEST_F(PathGuard, TheFolderReaderAnswersAsTheGuardedRead) {
  const std::filesystem::path novel = root_ / "novel";
  // c1 is over 20,000 bytes and c2 is short. Reusing one buffer across them checks that a long
  // read leaves no bytes behind for a later short one.
  write_file(novel / "chapters" / "c1" / "source.md", std::string(20'000, 's') + "\n\"end\"");
  write_file(novel / "chapters" / "c2" / "source.md", "short \xC3\xA9");
  write_file(novel / "broken.md", "bad \xff");
  std::filesystem::create_directory_symlink(root_ / "outside", novel / "linked");
  std::filesystem::create_symlink(root_ / "outside" / "secret.json", novel / "secret-link.json");
  // relative-out leaves through a relative target, out-and-back leaves the folder and re-enters it
  // by name, and dangling points at a file that is not there.
  std::filesystem::create_symlink("../outside/secret.json", novel / "relative-out.json");
  std::filesystem::create_symlink(novel / "chapters" / "c2" / "source.md", novel / "absolute-in.md");
  std::filesystem::create_symlink("c1/source.md", novel / "chapters" / "relative-in.md");
  std::filesystem::create_symlink("../novel/chapters/c2/source.md", novel / "out-and-back.md");
  std::filesystem::create_symlink(novel / "nowhere.md", novel / "dangling.md");
  // The list repeats c1 after shorter reads and mixes files, missing files, links in and out,
  // folders and syntactic escapes, so every kind of answer occurs in sequence.
  const std::string paths[] = {
      "chapters/c1/source.md", "chapters/c2/source.md", "chapters/relative-in.md", "absolute-in.md",
      "out-and-back.md", "chapters/c1/source.md", "broken.md", "missing.md", "chapters/missing/x.md",
      "dangling.md", "linked/secret.json", "linked/not-there.json", "secret-link.json", "relative-out.json",
      "chapters", "", "chapters/c1/source.md/", "../outside/secret.json", "/etc/passwd", "a\\..\\b.md",
      "./chapters/c1/source.md", std::string("chapters/c1/source.md\0x", 23),
  };
  // The folder is tried as given, with a trailing slash, and through a link. The link is created
  // only on its own turn, so the first two runs see no novel-link.
  for (const std::string& folder : {project(), project() + "/", (root_ / "novel-link").string()}) {
    if (folder.ends_with("novel-link")) std::filesystem::create_directory_symlink(novel, folder);
    auto reader = ProjectFolderReader::open(folder);
    ASSERT_TRUE(reader) << folder;
    std::string buffer;
    for (const std::string& relative : paths) {
      SCOPED_TRACE(folder + " : " + relative);
      const auto expected = resolve_project_path_text(folder, relative);
      const auto read = reader->read_text(relative, buffer);
      // Success or failure, the error kind and the displayed message must all match the guarded
      // read.
      ASSERT_EQ(read.has_value(), expected.has_value());
      if (expected) {
        EXPECT_EQ(buffer, *expected);
      } else {
        EXPECT_EQ(read.error().kind, expected.error().kind);
        EXPECT_EQ(display_project_path_error(read.error()), display_project_path_error(expected.error()));
      }
    }
    // After the mixed run, the links that stay inside still read the short file's exact bytes into
    // the reused buffer.
    for (const char* inside : {"absolute-in.md", "out-and-back.md"}) {
      ASSERT_TRUE(reader->read_text(inside, buffer)) << inside;
      EXPECT_EQ(buffer, "short \xC3\xA9");
    }
  }
  // open refuses a relative folder, an empty one and one with an embedded NUL. Each gets the same
  // error kind resolve_project_path gives for that folder.
  for (const std::string& folder : {std::string("novel"), std::string(), std::string("/tmp\0/x", 8)}) {
    auto refused = ProjectFolderReader::open(folder);
    ASSERT_FALSE(refused) << folder;
    EXPECT_EQ(refused.error().kind, resolve_project_path(folder, "x").error().kind);
  }
  EXPECT_EQ(display_project_path_error(ProjectFolderReader::open((root_ / "gone").string()).error()),
            "No such file or directory");
}

}  // namespace path_guard_test
}  // namespace talmosk::project_host
