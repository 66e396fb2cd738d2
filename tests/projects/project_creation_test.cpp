/*
 * Tests project creation. new_project_documents must produce ten documents, in a fixed order, that
 * match checked-in golden files byte for byte. The save_project command must create projects under
 * a given absolute folder or, when the path is blank, under the default root. Malformed arguments
 * reject the invocation itself. Refusals such as a bad name, an existing book, a relative path or
 * an unsupported type come back as an error in the reply and write nothing. The default root moves
 * to the OneDrive copy only while that copy alone holds projects.
 */
#include "projects/project_creation.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "projects/default_projects_root.hpp"
#include "core/clock.hpp"
#include "core/regex.hpp"
#include "projects/project_fixture.hpp"
#include "support/build_paths.hpp"

namespace talmosk::projects {
namespace project_creation_test {

namespace fs = std::filesystem;
using talmosk::testing::read_file;
using talmosk::testing::write_file;

// This is the exact order new_project_documents must return. The same list drives which files are
// read back after save_project.
constexpr std::array<const char*, 10> kDocuments{
    "project.json", "chapters.json", "characters.json", "terms.json",      "models.json",
    "summaries.json", "settings.json", "style-bible.json", "world-bible.json", "outline.json"};

// The golden project.json contains this id, so a generated id is swapped for it before comparing.
constexpr const char* kGoldenId = "project-1700000000000123456";

// Golden files are read from the source tree, under projects/golden.
std::string golden(const char* file_name) { return read_file(fs::path(talmosk::testing::tests_source_dir()) / "projects/golden" / file_name); }

core::Json golden_input(std::string path) {
  return core::Json{{"path", std::move(path)},        {"name", "Golden Lotus — ရွှေကြာ"},
                    {"from", "en"},                   {"to", "my"},
                    {"series", "  The Lotus Cycle \t"}, {"imprint", " Tal Mosk Press "}};
}

using ProjectCreationTest = testing::ProjectFolderTest;

TEST_F(ProjectCreationTest, DocumentsMatchTheGoldenFilesByteForByte) {
  SaveProjectInput input;
  input.name = "Golden Lotus — ရွှေကြာ";
  input.from = "en";
  input.to = "my";
  input.series = "  The Lotus Cycle \t";
  input.imprint = " Tal Mosk Press ";
  // The id and timestamp are passed in explicitly, so the output is deterministic and can be
  // compared byte for byte.
  const auto documents = new_project_documents(input, kGoldenId, "1700000000000");
  ASSERT_EQ(documents.size(), kDocuments.size());
  for (std::size_t index = 0; index < documents.size(); ++index) {
    EXPECT_EQ(documents[index].file_name, kDocuments[index]);
    EXPECT_EQ(documents[index].text, golden(kDocuments[index])) << kDocuments[index];
  }
}

TEST_F(ProjectCreationTest, BlankPathCreatesTheProjectUnderTheDefaultFolderThroughTheCommand) {
  // Pins the clock to 1'700'000'000'000 ms, so the generated id begins with project-1700000000000
  // and the timestamps match the golden files.
  core::ManualClock clock(core::SystemTime(std::chrono::milliseconds(1'700'000'000'000)));
  core::ScopedClock pinned(clock);
  // A path of spaces and a tab counts as blank, so the project goes under the default root, named
  // after the project.
  auto reply = invoke("save_project", {{"data", golden_input("  \t ")}});
  ASSERT_TRUE(reply) << reply.error();
  const fs::path folder = default_root() / "Golden Lotus — ရွှေကြာ";
  EXPECT_EQ(*reply, (core::Json{{"success", true},
                                {"path", folder.string()},
                                {"content", nullptr},
                                {"error", nullptr},
                                {"files", nullptr},
                                {"config", nullptr}}));
  for (const char* file_name : kDocuments) {
    std::string written = read_file(folder / file_name);
    if (std::string_view(file_name) == "project.json") {
      auto id = core::parse_json(written).value()["id"].get<std::string>();
      EXPECT_TRUE(id.starts_with("project-1700000000000")) << id;
      // "project-" is 8 characters, so everything from index 8 onward must be digits before the id
      // is replaced with the golden one.
      EXPECT_EQ(id.find_first_not_of("0123456789", 8), std::string::npos) << id;
      written.replace(written.find(id), id.size(), kGoldenId);
    }
    EXPECT_EQ(written, golden(file_name)) << file_name;
  }
}

// Name and languages are stored untrimmed. A missing type defaults to translation, series and
// imprint default to empty, and the creation and update times start equal.
TEST_F(ProjectCreationTest, DefaultsTrimmingAndProjectTypes) {
  const fs::path folder = home_ / "Plain";
  auto reply = invoke("save_project", {{"data", {{"path", folder.string()}, {"name", " N "}, {"from", " a"}, {"to", "b "}}}});
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ((*reply)["success"], true) << reply->dump();
  const core::Json project = core::parse_json(read_file(folder / "project.json")).value();
  EXPECT_EQ(project["name"], " N ");
  EXPECT_EQ(project["language_from"], " a");
  EXPECT_EQ(project["language_to"], "b ");
  EXPECT_EQ(project["projectType"], "translation");
  EXPECT_EQ(project["series"], "");
  EXPECT_EQ(project["imprint"], "");
  EXPECT_EQ(project["created_at"], project["updated_at"]);

  // The array form with a case variant of the refused type, which is kept as given.
  const fs::path second = home_ / "Second";
  // In the array form, the fields are given by position: path, name, from, to, projectType. Only
  // the exact "original_writing" is refused.
  reply = invoke("save_project", {{"data", {second.string(), "N", "a", "b", "Original_writing"}}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["success"], true) << reply->dump();
  EXPECT_EQ(core::parse_json(read_file(second / "project.json")).value()["projectType"], "Original_writing");

  // The unsupported type is refused inside a successful invocation, through the reply's error
  // field, and no folder is created.
  reply = invoke("save_project", {{"data", {{"path", (home_ / "Third").string()}, {"name", "N"}, {"from", "a"},
                                            {"to", "b"}, {"projectType", "original_writing"}}}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["error"],
            "Original Writing projects are no longer supported. Create a translation project instead.");
  EXPECT_FALSE(fs::exists(home_ / "Third"));
}

// Parse errors fail the invocation itself, with the reason prefixed by the argument and command
// names. An array must have between four and seven elements: 3 is too short and 8 too long.
TEST_F(ProjectCreationTest, UnreadableInputRejectsTheInvocationAndCreatesNothing) {
  const std::string folder = (home_ / "Never").string();
  const std::pair<core::Json, std::string> cases[] = {
      {{{"path", folder}, {"name", "N"}, {"from", "a"}}, "missing field `to`"},
      {{{"path", folder}, {"name", "N"}, {"from", "a"}, {"to", "b"}, {"series", nullptr}},
       "invalid type: null, expected a string"},
      {{{"path", folder}, {"name", 5}, {"from", "a"}, {"to", "b"}}, "invalid type: integer `5`, expected a string"},
      {core::Json::array({folder, "N", "a"}), "invalid length 3, expected struct SaveProjectInput with 7 elements"},
      {core::Json::array({folder, "N", "a", "b", "t", "s", "i", "x"}),
       "invalid length 8, expected fewer elements in array"},
  };
  for (const auto& [data, reason] : cases) {
    auto reply = invoke("save_project", {{"data", data}});
    ASSERT_FALSE(reply) << data.dump();
    EXPECT_EQ(reply.error(), "invalid args `data` for command `save_project`: " + reason);
  }
  EXPECT_FALSE(fs::exists(folder));
}

// Empty names, dot names and names with either slash are refused with the same opening text. A
// name with an embedded NUL is refused too. Neither an escaped folder nor the Documents folder is
// created.
TEST_F(ProjectCreationTest, RefusesNamesThatAreNotOneFolderName) {
  for (const char* name : {"", ".", "..", "a/b", "../escape", "a\\b"}) {
    auto reply = invoke("save_project", {{"data", {{"path", ""}, {"name", name}, {"from", "a"}, {"to", "b"}}}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["success"], false) << name;
    EXPECT_EQ((*reply)["error"].get<std::string>().rfind("Project name must be a single folder name", 0), 0u);
  }
  std::string with_nul("a\0b", 3);
  auto reply = invoke("save_project", {{"data", {{"path", ""}, {"name", with_nul}, {"from", "a"}, {"to", "b"}}}});
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["success"], false);
  EXPECT_FALSE(fs::exists(home_ / "escape"));
  EXPECT_FALSE(fs::exists(documents()));
}

TEST_F(ProjectCreationTest, NeverOverwritesAnExistingBook) {
  const std::pair<const char*, const char*> existing[] = {
      {"project.json", "This folder already holds a project: "},
      {"chapters.json", "This folder already holds a book's chapters: "},
      {"chapters/index.json", "This folder already holds a book's chapters: "},
  };
  for (const auto& [file, refusal] : existing) {
    // Using the file path as the folder name gives each case its own folder, for example
    // Book/project.json/project.json.
    const fs::path folder = home_ / "Book" / file;  // a distinct folder per case
    write_file(folder / file, "[{\"id\":\"kept\"}]");
    auto reply = invoke("save_project", {{"data", {{"path", folder.string()}, {"name", "N"}, {"from", "a"}, {"to", "b"}}}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["error"], refusal + folder.string());
    EXPECT_EQ(read_file(folder / file), "[{\"id\":\"kept\"}]");
    // settings.json is not written, which shows the refusal comes before any document is created.
    EXPECT_FALSE(fs::exists(folder / "settings.json"));
  }
  // The same name twice under the default folder: the second is refused.
  const core::Json data{{"path", ""}, {"name", "Twice"}, {"from", "a"}, {"to", "b"}};
  ASSERT_EQ(invoke("save_project", {{"data", data}}).value()["success"], true);
  EXPECT_EQ(invoke("save_project", {{"data", data}}).value()["success"], false);
}

TEST_F(ProjectCreationTest, RelativePathIsRefusedBeforeAnythingIsCreated) {
  const fs::path previous = fs::current_path();
  // The working directory is moved to home_, so a relative path that was wrongly accepted would
  // land where the final check looks. It is restored before any ASSERT can return early.
  fs::current_path(home_.path());
  auto reply = invoke("save_project", {{"data", {{"path", "relative/book"}, {"name", "N"}, {"from", "a"}, {"to", "b"}}}});
  fs::current_path(previous);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["success"], false);
  EXPECT_EQ((*reply)["error"], "project path is not absolute");
  EXPECT_FALSE(fs::exists(home_ / "relative"));
}

// The command answers the default root first. Once only the OneDrive copy holds a project, it is
// preferred. As soon as the default root also holds one, the default wins again.
TEST_F(ProjectCreationTest, DefaultRootPrefersTheOneDriveCopyOnlyWhenItAloneHoldsProjects) {
  auto root = invoke("get_default_projects_root", core::Json::object());
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(*root, default_root().string());
  const fs::path alternative = home_ / "OneDrive" / "Documents" / "Tal Mosk Studio" / "TalMoskProjects";
  testing::ProjectFolderTest::make_project(alternative / "Old", "{}");
  EXPECT_EQ(default_projects_root(), alternative);
  testing::ProjectFolderTest::make_project(default_root() / "New", "{}");
  EXPECT_EQ(default_projects_root(), default_root());
}

}  // namespace project_creation_test
}  // namespace talmosk::projects
