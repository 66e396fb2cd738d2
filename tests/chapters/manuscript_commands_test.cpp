// The manuscript and chapter-file commands invoked by name, as the page
// calls them.
#include <gtest/gtest.h>

#include <future>

#include "core/unicode.hpp"
#include "platform/scripted_dialogs.hpp"
#include "shell/app/invocation_router.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::shell {
namespace manuscript_commands_test {

using core::Json;

// Members are built in declaration order: `context_` needs the open test database, and `router_`
// needs `context_`. Changing their order would build them from members not yet initialized.
class ManuscriptCommandsTest : public ::testing::Test {
 protected:
  // While a test runs, the scripted backend stands in for the file dialogs, so `import_chapter`
  // takes the paths a test pushes. TearDown removes it so it does not outlast the fixture.
  void SetUp() override { platform::set_dialog_backend(dialogs_); }
  void TearDown() override { platform::set_dialog_backend(nullptr); }

  // Submits one invocation and blocks until its reply channel is called. The promise is held by
  // `shared_ptr` so that the callback's copy keeps it alive on whichever thread replies. If no
  // reply ever comes, `future.get()` waits forever.
  core::Result<Json> invoke(std::string command, Json payload) {
    auto answer = std::make_shared<std::promise<core::Result<Json>>>();
    auto future = answer->get_future();
    router_.submit(Invocation{std::move(command), std::move(payload),
                              ReplyChannel([answer](core::Result<Json> outcome) { answer->set_value(outcome); })});
    return future.get();
  }

  talmosk::testing::TempDir dir_;
  std::shared_ptr<platform::ScriptedDialogs> dialogs_ = std::make_shared<platform::ScriptedDialogs>();
  std::unique_ptr<talmosk::testing::TestDb> test_db_ = talmosk::testing::open_test_db();
  CommandContext context_{**test_db_};
  InvocationRouter router_{context_};
};

// Covers a good call, a pattern that fails to compile, a missing argument and an argument of the
// wrong type. Each rejection must carry its fixed message prefix.
TEST_F(ManuscriptCommandsTest, ParseChaptersAnswersRecordsOrRejects) {
  // 120 bytes is enough for the chapter to pass the parser's minimum. Ninety-nine would be
  // dropped.
  const std::string body(120, 'w');
  auto parsed = invoke("parse_chapters", Json{{"content", "Chapter 1\n" + body}, {"regexPattern", nullptr}});
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ((*parsed)["chapters"].size(), 1u);
  EXPECT_EQ((*parsed)["chapters"][0]["title"], "Chapter 1");

  auto bad = invoke("parse_chapters", Json{{"content", "x"}, {"regexPattern", "(unclosed"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("Invalid Regex Pattern: ", 0), 0u) << bad.error();
  // The error must have no white space at either end.
  EXPECT_EQ(bad.error(), core::trim_white_space(bad.error()));

  auto missing = invoke("parse_chapters", Json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("invalid args `content` for command `parse_chapters`", 0), 0u) << missing.error();
  // `chapterIds` is a string where an array is expected, so the router rejects it before the
  // command runs.
  auto ill_typed = invoke("export_chapters", Json{{"chapters", Json::array()}, {"chapterIds", "a"}});
  ASSERT_FALSE(ill_typed);
  EXPECT_EQ(ill_typed.error().rfind("invalid args `chapterIds` for command `export_chapters`", 0), 0u);
}

// Chapters written out, read back and split again come back as they were.
TEST_F(ManuscriptCommandsTest, ExportThenImportReturnsTheSameChapters) {
  // The array is out of order on purpose, and the export writes chapters by their "order" field.
  // Read back, index 0 is `chapters[1]` (order 0), index 1 is `chapters[0]` and index 2 is the
  // Burmese chapter.
  const Json chapters = Json::parse(R"([
    {"title": "Chapter 2: The Crossing", "original": "The ferry left at dawn.\n\nNobody on board spoke of the storm, though every one of them had heard it in the night.", "order": 1},
    {"title": "Chapter 1: The River", "original": "The river ran high that spring.\nThe ferryman counted every crossing twice before he slept, and dreamed of none.", "order": 0},
    {"title": "အခန်း ၃", "original": "မြစ်ကမ်းနားမှာ ရွာလေးတစ်ရွာ ရှိတယ်။ ရွာသားတွေ စောစောထကြတယ်။", "order": 2}
  ])");
  const auto file = dir_.path() / "export" / "book.txt";
  auto exported = invoke("export_chapters", Json{{"chapters", chapters},
                                                 {"options", {{"mode", "original"}}},
                                                 {"exportPath", file.string()}});
  ASSERT_TRUE(exported) << exported.error();
  ASSERT_EQ((*exported)["success"], true) << exported->dump();

  // Queues the exported path as the next answer to an open-file dialog, so the import reads that
  // file with no user present.
  dialogs_->push_open_answer(std::vector<std::filesystem::path>{file});
  auto imported = invoke("import_chapter", Json::object());
  ASSERT_TRUE(imported) << imported.error();
  ASSERT_EQ((*imported)["success"], true) << imported->dump();
  EXPECT_EQ((*imported)["fileName"], "book.txt");

  auto parsed = invoke("parse_chapters", Json{{"content", (*imported)["content"]}});
  ASSERT_TRUE(parsed) << parsed.error();
  const Json& records = (*parsed)["chapters"];
  ASSERT_EQ(records.size(), 3u) << parsed->dump();
  const int expected_order[] = {1, 0, 2};
  for (std::size_t index = 0; index < records.size(); ++index) {
    const Json& source = chapters[static_cast<std::size_t>(expected_order[index])];
    EXPECT_EQ(records[index]["title"], source["title"]);
    // Each chapter is written as its title, a blank line and its text. Splitting keeps the heading
    // in the content, so the record equals "title\n\noriginal".
    EXPECT_EQ(records[index]["original"],
              source["title"].get<std::string>() + "\n\n" + source["original"].get<std::string>());
  }
}

}  // namespace manuscript_commands_test
}  // namespace talmosk::shell
