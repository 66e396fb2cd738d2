/*
 * Tests the open_project and pick_import_folder commands through a ScriptedDialogs backend, which
 * answers from a queue and records each request, together with file_path_to_string, which turns
 * dialog answers into paths. Each answer must be queued before the command is invoked. SetUp
 * installs the backend, and TearDown removes it so that later tests never see the scripted
 * answers. open_project reads and checks project.json, while pick_import_folder hands back the
 * chosen folder without checking it.
 */
#include "projects/project_open.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "projects/dialog_paths.hpp"
#include "platform/scripted_dialogs.hpp"
#include "projects/project_fixture.hpp"

namespace talmosk::projects {
namespace project_open_test {

namespace fs = std::filesystem;
using talmosk::testing::write_file;

class ProjectOpenTest : public testing::ProjectFolderTest {
 protected:
  // Shared ownership lets the installed backend and the fixture use the same answer queue and the
  // same request log.
  std::shared_ptr<platform::ScriptedDialogs> dialogs_ = std::make_shared<platform::ScriptedDialogs>();
  void SetUp() override { platform::set_dialog_backend(dialogs_); }
  void TearDown() override { platform::set_dialog_backend(nullptr); }

  core::Json answer_open(const fs::path& chosen) {
    dialogs_->push_open_answer(std::vector<fs::path>{chosen});
    auto reply = invoke("open_project", core::Json::object());
    EXPECT_TRUE(reply) << reply.error();
    // When the command itself fails, the expectation above records the failure and an empty Json
    // is returned.
    return reply.value_or(core::Json());
  }
};

// Every failure keeps all six keys, with error set and the other five null.
core::Json failure(std::string error) {
  return {{"success", false}, {"path", nullptr}, {"content", nullptr}, {"error", std::move(error)},
          {"files", nullptr}, {"config", nullptr}};
}

TEST_F(ProjectOpenTest, OpensAProjectFolderWithItsConfigExactlyAsRead) {
  const fs::path book = home_ / "Book";
  make_project(book, R"({"name":"Book","extra":[1,2.5,null]})");
  const core::Json reply = answer_open(book);
  // The config is the parsed manifest as it stands, including the float and the null; content and
  // files stay null.
  EXPECT_EQ(reply, (core::Json{{"success", true}, {"path", book.string()}, {"content", nullptr}, {"error", nullptr},
                               {"files", nullptr}, {"config", {{"name", "Book"}, {"extra", {1, 2.5, nullptr}}}}}));
  ASSERT_EQ(dialogs_->open_requests().size(), 1u);
  EXPECT_EQ(dialogs_->open_requests()[0].title, "Open Tal Mosk Studio Project");
  EXPECT_TRUE(dialogs_->open_requests()[0].directory);

  // A file URL names the same folder; a scalar project.json is still a config.
  make_project(home_ / "Odd Name", "42");
  // A file URL with the localhost host and %20 in it resolves to the same folder, and a manifest
  // holding a bare number is still accepted as the config.
  const core::Json by_url = answer_open("file://localhost" + (home_ / "Odd%20Name").string());
  EXPECT_EQ(by_url["path"], (home_ / "Odd Name").string());
  EXPECT_EQ(by_url["config"], 42);
}

TEST_F(ProjectOpenTest, FailuresCarryTheirTextAndNoPath) {
  fs::create_directories(home_ / "Empty");
  // A leading byte-order mark is not skipped, so that manifest fails as invalid JSON.
  make_project(home_ / "Bom", "\xEF\xBB\xBF{}");
  make_project(home_ / "Broken", "{");
  make_project(home_ / "Latin1", "{\"name\":\"\xE9\"}");
  EXPECT_EQ(answer_open(home_ / "Empty"),
            failure("Selected folder is not a Tal Mosk Studio project (missing project.json)."));
  EXPECT_EQ(answer_open(home_ / "Bom")["error"].get<std::string>().rfind("project.json is not valid JSON (", 0), 0u);
  EXPECT_EQ(answer_open(home_ / "Broken")["error"].get<std::string>().rfind("project.json is not valid JSON (", 0), 0u);
  // A byte that is not valid UTF-8 fails before any JSON parsing, and the reply carries only the
  // UTF-8 error text.
  EXPECT_EQ(answer_open(home_ / "Latin1"), failure("stream did not contain valid UTF-8"));

  // An empty selection counts as cancelling, and a dialog error becomes the reply's error text;
  // neither turns into a command error.
  dialogs_->push_open_answer(std::vector<fs::path>{});
  EXPECT_EQ(invoke("open_project", core::Json::object()).value(), failure("Open cancelled."));
  dialogs_->push_open_answer(core::fail("no display"));
  EXPECT_EQ(invoke("open_project", core::Json::object()).value(), failure("no display"));
}

TEST_F(ProjectOpenTest, PickImportFolderAnswersTheChoiceUnexamined) {
  dialogs_->push_open_answer(std::vector<fs::path>{home_ / "Anything"});
  EXPECT_EQ(invoke("pick_import_folder", core::Json::object()).value(),
            (core::Json{{"success", true}, {"path", (home_ / "Anything").string()}, {"content", nullptr},
                        {"error", nullptr}, {"files", nullptr}, {"config", nullptr}}));
  // pick_import_folder does not look inside the chosen folder; only the dialog title is checked.
  EXPECT_EQ(dialogs_->open_requests().back().title, "Choose Project Folder (contains project.json)");
  dialogs_->push_open_answer(std::vector<fs::path>{});
  EXPECT_EQ(invoke("pick_import_folder", core::Json::object()).value(), failure("Import cancelled."));
}

TEST(DialogPaths, PlainPathsAndFileUrls) {
  // Plain and relative paths pass through unchanged. For file URLs the scheme is matched without
  // regard to case, a localhost host or no slashes are accepted, %C3%A9 decodes to é, and the
  // query and fragment are dropped. Another host, another scheme, or an encoded NUL yields the
  // text "URL is not a valid path".
  const std::pair<const char*, const char*> cases[] = {
      {"/home/u/My Book", "/home/u/My Book"},
      {"relative/x", "relative/x"},
      {"file:///home/u/My%20Book", "/home/u/My Book"},
      {"FILE://localhost/tmp/a%C3%A9?q=1#f", "/tmp/aé"},
      {"file:/tmp/x", "/tmp/x"},
      {"file://server/share/x", "URL is not a valid path"},
      {"https://example.invalid/x", "URL is not a valid path"},
      {"file:///tmp/a%00b", "URL is not a valid path"},
  };
  for (const auto& [answer, path] : cases) EXPECT_EQ(file_path_to_string(answer).string(), path) << answer;
}

}  // namespace project_open_test
}  // namespace talmosk::projects
