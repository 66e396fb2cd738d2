// Bulk import through the command surface with a scripted open dialog.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/scripted_dialogs.hpp"
#include "projects/data_url.hpp"
#include "support/command_surface_fixture.hpp"

namespace talmosk::testing {
namespace bulk_import_test {

using core::Json;
using Paths = std::vector<std::filesystem::path>;

// Each chapter is a "## Chapter i" heading followed by three paragraphs that name chapter i. That
// keeps every body well above the size a chapter needs, and the number identifies it after the
// split.
std::string chapter_sections(int chapters) {
  std::string text;
  for (int i = 1; i <= chapters; ++i) {
    text += "## Chapter " + std::to_string(i) + "\n\n";
    for (int line = 0; line < 3; ++line) {
      text += "Paragraph " + std::to_string(line) + " of chapter " + std::to_string(i) +
              ", long enough to count as a chapter body on its own.\n\n";
    }
  }
  return text;
}

// The title and foreword line sit before the first chapter heading, so the split reports them as
// front matter instead of making a chapter of them.
std::string markdown_book(int chapters) {
  return "# The Long Road\n\nA foreword that stays out of the chapters.\n\n" + chapter_sections(chapters);
}

class BulkImportTest : public CommandSurfaceTest {
 protected:
  // Installs the scripted dialogs as the process-wide backend, so bulk_import's open dialog takes
  // its answers from this queue. TearDown sets it back to nullptr so later tests don't inherit the
  // script.
  void SetUp() override { platform::set_dialog_backend(dialogs_); }
  void TearDown() override { platform::set_dialog_backend(nullptr); }
  // Queues a single-file answer for the next open dialog.
  void pick(const std::filesystem::path& file) { dialogs_->push_open_answer(Paths{file}); }

  TempDir dir_;
  // Shared because the dialog backend holds it too, while the test later reads the requests it
  // recorded.
  std::shared_ptr<platform::ScriptedDialogs> dialogs_ = std::make_shared<platform::ScriptedDialogs>();
};

TEST_F(BulkImportTest, AFortyChapterManuscriptComesBackInOrderAndSavesAsTheProjectsChapters) {
  // The space in the file name shows that fileName comes back exactly as the file is named on
  // disk.
  const auto book = dir_ / "books" / "long road.md";
  write_file(book, markdown_book(40));
  pick(book);
  const Json reply = ok("bulk_import");
  EXPECT_EQ(reply.at("success"), true);
  EXPECT_EQ(reply.at("fileName"), "long road.md");
  EXPECT_FALSE(reply.contains("state"));
  EXPECT_FALSE(reply.contains("sessionId"));
  const Json& chapters = reply.at("chapters");
  ASSERT_EQ(chapters.size(), 40u);
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    // The trailing comma keeps the order check exact: "of chapter 1," does not match chapter 10's
    // "of chapter 10,".
    EXPECT_NE(chapters[i].at("original").get<std::string>().find("of chapter " + std::to_string(i + 1) + ","),
              std::string::npos)
        << i;
  }
  const auto requests = dialogs_->open_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].title, "Bulk Import Novel");
  ASSERT_EQ(requests[0].filters.size(), 1u);
  EXPECT_EQ(requests[0].filters[0].name, "Text");
  EXPECT_EQ(requests[0].filters[0].extensions, (std::vector<std::string>{"txt", "md"}));
  EXPECT_FALSE(requests[0].multiple);

  const auto project = dir_ / "project";
  std::filesystem::create_directories(project);
  // Saving the returned rows as chapters.json and loading them back shows the import's output is a
  // chapter list the workspace accepts unchanged.
  ok("save_project_workspace", Json{{"projectPath", project.string()},
                                    {"files", {{"project.json", {{"id", "p"}}}, {"chapters.json", chapters}}}});
  const Json loaded = ok("load_project_workspace", Json{{"projectPath", project.string()}});
  ASSERT_EQ(loaded.at("chapters").size(), 40u);
  EXPECT_EQ(loaded.at("chapters")[39].at("id"), chapters[39].at("id"));
}

TEST_F(BulkImportTest, FailuresRejectTheCallAndShortTextsAnswerWhatTheParserFinds) {
  // An empty path list is the scripted form of a cancelled dialog.
  dialogs_->push_open_answer(Paths{});
  EXPECT_EQ(refused("bulk_import"), "Import cancelled.");

  const auto latin1 = dir_ / "latin1.txt";
  // A lone 0xE9 byte is not valid UTF-8, so this file is refused. Only a non-empty error is
  // required.
  write_file(latin1, "caf\xE9 au lait");
  pick(latin1);
  EXPECT_FALSE(refused("bulk_import").empty());
  pick(dir_ / "absent.txt");
  EXPECT_FALSE(refused("bulk_import").empty());

  const auto empty = dir_ / "empty.txt";
  write_file(empty, "");
  pick(empty);
  // An empty file is not an error. It answers with no chapters and a report of zero created.
  const Json nothing = ok("bulk_import");
  EXPECT_EQ(nothing.at("chapters"), Json::array());
  EXPECT_EQ(nothing.at("fileName"), "empty.txt");
  EXPECT_EQ(nothing.at("report").at("chaptersCreated"), 0);

  const auto plain = dir_ / "plain.txt";
  // 150 bytes with no heading at all still make one chapter. That is above the 100-byte
  // minimumChapterBytes the report test shows.
  write_file(plain, std::string(150, 'a'));
  pick(plain);
  EXPECT_EQ(ok("bulk_import").at("chapters").size(), 1u);
}

// Where no dialog can be shown the page sends the bytes its own file picker
// read; they take the dialog's checks and split, and no dialog is asked for.
TEST_F(BulkImportTest, AnUploadedFileTakesTheSameChecksAndSplitWithoutADialog) {
  // Builds what the page sends in place of a dialog: a file name and the file's bytes as Base64.
  const auto upload = [](std::string name, std::string_view bytes) {
    return Json{{"fileName", std::move(name)}, {"fileContent", projects::encode_base64(bytes)}};
  };
  // The directory part of the uploaded name is dropped and only the last component is answered.
  const Json reply = ok("bulk_import", upload("../drafts/long road.md", markdown_book(20)));
  EXPECT_EQ(reply.at("chapters").size(), 20u);
  EXPECT_EQ(reply.at("fileName"), "long road.md");
  EXPECT_EQ(reply.at("report").at("frontMatter"),
            Json::array({"The Long Road", "A foreword that stays out of the chapters."}));

  const auto latin1 = dir_ / "latin1.txt";
  write_file(latin1, "caf\xE9 au lait");
  pick(latin1);
  // The same bad bytes give the same refusal whether picked or uploaded, so both roads share one
  // decoding check.
  EXPECT_EQ(refused("bulk_import", upload("latin1.txt", "caf\xE9 au lait")), refused("bulk_import"));
  EXPECT_EQ(refused("bulk_import", Json{{"fileName", "x.txt"}, {"fileContent", "not*base64"}}),
            "The file's content is not valid Base64.");
  // Without a fileName the reply names the file import.txt. Empty content decodes to zero bytes
  // and is accepted.
  EXPECT_EQ(ok("bulk_import", Json{{"fileContent", ""}}).at("fileName"), "import.txt");
  EXPECT_EQ(dialogs_->open_requests().size(), 1u);  // the latin1 pick only
}

// Each section is a heading and one short line, far below the 100-byte minimum a chapter needs.
std::string short_sections(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "# Chapter " + std::to_string(i) + "\n\nA short scene of a few words.\n\n";
  return text;
}

TEST_F(BulkImportTest, TheReplySaysWhatTheSplitFound) {
  struct Case {
    std::string name;
    std::string text;
    Json report;
  };
  const std::string contents = "Contents\n\nChapter 1\nChapter 2\nChapter 3\n\n";
  // Forty headings with tiny bodies give one chapter: the 39 headings after the first are merged
  // into it. In the second case, the three contents lines count as headings but are skipped. That
  // leaves 3 chapters out of 6 headings, and the title, byline and "Contents" become front matter.
  const std::vector<Case> cases{
      {"forty short sections make one chapter",
       short_sections(40),
       {{"chaptersCreated", 1}, {"headings", 40}, {"mergedHeadings", 39}, {"skippedHeadings", 0},
        {"minimumChapterBytes", 100}, {"frontMatter", Json::array()}}},
      {"a table of contents is skipped",
       "# The Long Road\nby Ana Ferro\n\n" + contents + chapter_sections(3),
       {{"chaptersCreated", 3}, {"headings", 6}, {"mergedHeadings", 0}, {"skippedHeadings", 3},
        {"minimumChapterBytes", 100}, {"frontMatter", Json::array({"The Long Road", "by Ana Ferro", "Contents"})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the report is compared, and both cases are sent under the same name.
    EXPECT_EQ(ok("bulk_import", Json{{"fileName", "book.md"}, {"fileContent", projects::encode_base64(c.text)}})
                  .at("report"),
              c.report);
  }
}

}  // namespace bulk_import_test
}  // namespace talmosk::testing
