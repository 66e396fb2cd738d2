/*
 * Tests for the chapter export and import commands. build_export_text orders chapters, fills in
 * missing members and lays the text out for each mode. export_chapters writes that text to a given
 * path, to a path picked in a save dialog, or, when no dialog is available, into the project's
 * export folder with a download offer. import_chapter returns a picked file byte for byte. The
 * fixture installs scripted dialogs that hand out queued answers in order and record each request,
 * so tests can check whether a dialog was asked at all.
 */
#include "chapters/commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "chapters/chapter_export_text.hpp"
#include "platform/browser_downloads.hpp"
#include "platform/scripted_dialogs.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::chapters {
namespace chapter_transfer_test {

namespace fs = std::filesystem;
using core::Json;
using talmosk::testing::read_file;
using talmosk::testing::TempDir;
using talmosk::testing::write_file;

// build_export_text takes a list of chapters rather than a JSON array, so each test converts its
// parsed array first.
std::vector<Json> list_of(const Json& array) { return array.get<std::vector<Json>>(); }

TEST(BuildExportText, OrdersChaptersAndDefaultsMissingMembers) {
  // The order -3, the non-integer 2.0 and the non-object entry are all replaced by the entry's
  // position.
  const Json chapters = Json::parse(R"([
    {"title": "B", "original": "b-src", "translated": "b-tr", "order": 1},
    {"title": "A", "original": "a-src", "translated": "a-tr", "order": 0},
    {"original": "untitled", "translated": "", "order": -3},
    {"title": "", "translated": "after", "order": 2.0},
    "not an object"
  ])");
  // Orders: 1, 0, 2 (position), 3 (position), 4 (position).
  auto original = build_export_text(list_of(chapters), "original");
  // Chapters are laid out as title, blank line, body, and joined by two blank lines. A missing
  // title becomes "Chapter", but the empty title of the fourth entry stays empty. A missing body
  // is empty, and a non-object entry counts as a chapter with both missing.
  ASSERT_TRUE(original) << original.error();
  // Tracing the run of eight newlines: "untitled" is followed by a three-newline separator, then
  // the fourth chapter's empty title and its two newlines, then another separator.
  EXPECT_EQ(*original, "A\n\na-src\n\n\nB\n\nb-src\n\n\nChapter\n\nuntitled\n\n\n\n\n\n\n\nChapter\n\n");
  auto translated = build_export_text(list_of(chapters), "translated");
  ASSERT_TRUE(translated);
  // In translated mode the third chapter's body is its empty "translated". The fourth chapter's
  // empty title, followed by two newlines, leads into "after".
  EXPECT_EQ(*translated, "A\n\na-tr\n\n\nB\n\nb-tr\n\n\nChapter\n\n\n\n\n\n\nafter\n\n\nChapter\n\n");
}

// "First" takes its position, 1, as its order and so ties with "Second".
TEST(BuildExportText, EqualOrdersKeepListOrderAndModesAreExact) {
  const Json chapters = Json::parse(R"([
    {"title": "Second", "translated": "2", "order": 1},
    {"title": "First", "translated": "1"},
    {"title": "Third", "translated": "3", "order": 1}
  ])");
  // The sort keeps list order for equal orders, so Second, First and Third (all order 1) come out
  // as listed.
  EXPECT_EQ(build_export_text(list_of(chapters), "translated").value(), "Second\n\n2\n\n\nFirst\n\n1\n\n\nThird\n\n3");
  // An empty list gives an empty text, not an error.
  EXPECT_EQ(build_export_text({}, "translated").value(), "");

  // Mode names match only in exact case.
  auto bad = build_export_text(list_of(chapters), "Original");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Unsupported export mode: Original");
}

TEST(BuildExportText, BothModePairsSourceAndTranslation) {
  const Json chapters = Json::parse(R"([
    {"title": "One", "original": "src 1", "translated": "tr 1"},
    {"title": "Two", "original": "src 2", "translated": "tr 2"}
  ])");
  // Each chapter in both mode gives two blocks, with the source under "(Original)" and the
  // translation under "(Translated)". Chapters are still joined by two blank lines.
  EXPECT_EQ(build_export_text(list_of(chapters), "both").value(),
            "One (Original)\n\nsrc 1\n\nOne (Translated)\n\ntr 1\n\n\n"
            "Two (Original)\n\nsrc 2\n\nTwo (Translated)\n\ntr 2");
}

class ChapterTransferTest : public ::testing::Test {
 protected:
  // Every test starts with fresh scripted dialogs. TearDown clears the backend so no later test
  // sees this fixture's answers.
  void SetUp() override { platform::set_dialog_backend(dialogs_); }
  void TearDown() override { platform::set_dialog_backend(nullptr); }

  TempDir dir_;
  std::shared_ptr<platform::ScriptedDialogs> dialogs_ = std::make_shared<platform::ScriptedDialogs>();
};

TEST_F(ChapterTransferTest, ExportWritesToTheGivenPathCreatingFolders) {
  const auto target = dir_.path() / "new" / "deeper" / "book.txt";
  const Json chapters = Json::parse(R"([{"title": "T", "original": "o", "translated": "t"}])");
  // The arguments are the chapters, the options, the target path, the project folder and the
  // chapter ids. The missing "new/deeper" folders are created before writing.
  auto reply = export_chapters(chapters, std::nullopt, target.string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["success"], true) << reply->dump();
  EXPECT_EQ((*reply)["path"], target.string());
  // An export to a given path reports no fileName.
  EXPECT_EQ(reply->contains("fileName"), false);
  EXPECT_EQ(read_file(target), "T\n\nt");
  // A given path means no save dialog is asked for.
  EXPECT_TRUE(dialogs_->save_requests().empty());

  // A second export replaces the whole file; an empty list writes an empty file.
  ASSERT_TRUE(export_chapters(Json::array(), std::nullopt, target.string(), std::nullopt, std::nullopt));
  EXPECT_EQ(read_file(target), "");
}

TEST_F(ChapterTransferTest, ExportFailuresComeBeforeAnyDialog) {
  const Json chapters = Json::parse(R"([{"title": "T"}])");
  const std::vector<std::string> ids{"missing"};
  // Each failure still comes back as a value, with success false, the message in "error" and a
  // null path. The third case asks for an id that the project folder's stored chapters lack.
  const std::pair<Json, std::string> cases[] = {
      {export_chapters(Json{{"title", "x"}}, std::nullopt, std::nullopt, std::nullopt, std::nullopt).value(),
       "chapters must be an array"},
      {export_chapters(chapters, Json{{"mode", "Original"}}, std::nullopt, std::nullopt, std::nullopt).value(),
       "Unsupported export mode: Original"},
      {export_chapters(chapters, std::nullopt, std::nullopt, dir_.path().string(), ids).value(),
       "Requested export chapter id was not found: missing"},
  };
  for (const auto& [reply, error] : cases) {
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["error"], error);
    EXPECT_EQ(reply["path"], nullptr);
  }
  EXPECT_TRUE(dialogs_->save_requests().empty());
}

// A relative export path would land in whatever folder the studio runs in.
TEST_F(ChapterTransferTest, ARelativeExportPathIsRefusedBeforeWriting) {
  // The working folder is moved into the temp folder, so a relative path that was wrongly accepted
  // would show up there. It is restored before any assertion can end the test early.
  const fs::path previous = fs::current_path();
  fs::current_path(dir_.path());
  const Json chapters = Json::parse(R"([{"title": "T", "original": "o", "translated": "t"}])");
  auto reply = export_chapters(chapters, std::nullopt, "sub/relative-export.md", std::nullopt, std::nullopt);
  fs::current_path(previous);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["success"], false);
  EXPECT_EQ((*reply)["error"], "Export path is not absolute: sub/relative-export.md");
  EXPECT_FALSE(fs::exists(dir_.path() / "sub"));
  EXPECT_TRUE(dialogs_->save_requests().empty());
}

TEST_F(ChapterTransferTest, ExportAsksWhereWhenNoPathIsGiven) {
  const auto chosen = dir_.path() / "chosen.txt";
  // The answers are used in order: the first call gets the chosen file, and the empty answer
  // stands for a cancelled dialog.
  dialogs_->push_save_answer(std::optional<std::filesystem::path>(chosen));
  dialogs_->push_save_answer(std::optional<std::filesystem::path>());
  const Json chapters = Json::parse(R"([{"title": "T", "original": "o", "translated": "t"}])");
  const Json options{{"mode", "original"}, {"defaultFileName", "mine.txt"}};

  // A path of only spaces counts as no path, so the dialog is asked. The options' defaultFileName
  // becomes its default path.
  auto saved = export_chapters(chapters, options, "   ", std::nullopt, std::nullopt);
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["path"], chosen.string());
  EXPECT_EQ(read_file(chosen), "T\n\no");
  const auto requests = dialogs_->save_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].title, "Export Chapters");
  EXPECT_EQ(requests[0].default_path, std::filesystem::path("mine.txt"));
  ASSERT_EQ(requests[0].filters.size(), 1u);
  EXPECT_EQ(requests[0].filters[0].extensions, std::vector<std::string>{"txt"});

  // This call gets the empty answer queued second and reports a cancellation.
  auto cancelled = export_chapters(chapters, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ((*cancelled)["error"], "Export cancelled.");
}

// Without a dialog the text goes into the project's export folder under its
// suggested name and is offered to the page; without a project it cannot.
TEST_F(ChapterTransferTest, WithoutADialogTheTextGoesToTheProjectsExportFolderAndIsOffered) {
  // With dialogs unavailable and a project folder given, the text goes to "exports" under
  // defaultFileName with ".txt" added.
  platform::set_dialog_backend(platform::unavailable_dialogs());
  const Json chapters = Json::parse(R"([{"title": "T", "original": "o", "translated": "t"}])");
  const Json options{{"mode", "translated"}, {"defaultFileName", "T - translated"}};
  auto reply = export_chapters(chapters, options, std::nullopt, dir_.path().string(), std::nullopt);
  ASSERT_TRUE(reply);
  ASSERT_EQ((*reply)["success"], true) << reply->dump();
  const fs::path written = dir_.path() / "exports" / "T - translated.txt";
  EXPECT_EQ((*reply)["path"], written.string());
  EXPECT_EQ(read_file(written), "T\n\nt");
  EXPECT_EQ((*reply)["download"]["fileName"], "T - translated.txt");
  const std::string url = (*reply)["download"]["url"];
  // The download URL is kBrowserDownloadPrefix followed by a token. Taking the offer by that token
  // yields the written file.
  const auto offer = platform::take_browser_download(url.substr(platform::kBrowserDownloadPrefix.size()));
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->file, written);

  // With neither a dialog nor a project there is nowhere to write, so the reply carries
  // kNoDialogBackend.
  auto nowhere = export_chapters(chapters, options, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(nowhere);
  EXPECT_EQ((*nowhere)["error"], std::string(platform::kNoDialogBackend));
  // A path the caller gives is used as ever, and offered to nobody.
  auto given = export_chapters(chapters, options, (dir_.path() / "given.txt").string(), dir_.path().string(), std::nullopt);
  ASSERT_TRUE(given);
  EXPECT_FALSE(given->contains("download"));
}

TEST_F(ChapterTransferTest, ExportByIdsUsesStoredChaptersWithUnsavedEdits) {
  // The project's stored chapters, which the export reads when ids are given.
  write_file(dir_.path() / "chapters.json", R"([
    {"id": "a", "title": "Alpha", "original": "a-src", "translated": "a-tr"},
    {"id": "b", "title": "Beta", "original": "b-src", "translated": "b-tr"}
  ])");
  // The chapters argument now holds unsaved edits, matched to stored chapters by id.
  const Json overrides = Json::parse(R"([{"id": "a", "translated": "a-edited"}])");
  const auto target = dir_.path() / "out.txt";
  auto reply = export_chapters(overrides, std::nullopt, target.string(), dir_.path().string(),
                               std::vector<std::string>{"b", "a"});
  ASSERT_TRUE(reply);
  ASSERT_EQ((*reply)["success"], true) << reply->dump();
  EXPECT_EQ(read_file(target), "Beta\n\nb-tr\n\n\nAlpha\n\na-edited");

  // A blank project path exports the list itself.
  const Json list = Json::parse(R"([{"title": "Listed", "translated": "x"}])");
  // With a blank project path the ids are not looked up, and the list passed in is exported as it
  // is.
  ASSERT_TRUE(export_chapters(list, std::nullopt, target.string(), " ", std::vector<std::string>{"a"}));
  EXPECT_EQ(read_file(target), "Listed\n\nx");
}

TEST_F(ChapterTransferTest, ExportReportsAWriteFailureInTheRecord) {
  // A file where a folder is needed makes the write fail. The call still returns a reply, with the
  // failure inside it.
  write_file(dir_.path() / "blocker", "a file, not a folder");
  auto reply = export_chapters(Json::array(), std::nullopt, (dir_.path() / "blocker" / "x.txt").string(),
                               std::nullopt, std::nullopt);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["success"], false);
  EXPECT_FALSE((*reply)["error"].get<std::string>().empty());
}

TEST_F(ChapterTransferTest, ImportReturnsTheFileUnchanged) {
  const auto html = dir_.path() / "chapter one.html";
  // The byte order mark, the entity and the CRLF must all survive unchanged.
  const std::string content = "\xEF\xBB\xBF<h2>Chapter 1</h2><p>caf&eacute;</p>\r\n";
  write_file(html, content);
  dialogs_->push_open_answer(std::vector<std::filesystem::path>{html});
  auto reply = import_chapter();
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["success"], true);
  EXPECT_EQ((*reply)["content"], content);
  EXPECT_EQ((*reply)["path"], html.string());
  EXPECT_EQ((*reply)["fileName"], "chapter one.html");
  const auto requests = dialogs_->open_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].title, "Import Chapter");
  EXPECT_EQ(requests[0].filters[0].name, "Text and HTML");
  EXPECT_EQ(requests[0].filters[0].extensions,
            (std::vector<std::string>{"txt", "md", "markdown", "html", "htm"}));
}

TEST_F(ChapterTransferTest, ImportFailuresStayInTheRecord) {
  const auto latin1 = dir_.path() / "latin1.txt";
  // A lone 0xE9 byte is not valid UTF-8.
  write_file(latin1, "caf\xE9");
  dialogs_->push_open_answer(std::vector<std::filesystem::path>{latin1});
  dialogs_->push_open_answer(std::vector<std::filesystem::path>{dir_.path() / "absent.txt"});
  // Three answers, used in order: the Latin-1 file, a file that does not exist, and a cancelled
  // dialog.
  dialogs_->push_open_answer(std::vector<std::filesystem::path>{});

  auto invalid = import_chapter();
  ASSERT_TRUE(invalid);
  EXPECT_EQ((*invalid)["error"], "stream did not contain valid UTF-8");
  // A failed import gives a null path and no fileName.
  EXPECT_EQ((*invalid)["path"], nullptr);
  EXPECT_FALSE(invalid->contains("fileName"));
  auto missing = import_chapter();
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)["success"], false);
  EXPECT_FALSE((*missing)["error"].get<std::string>().empty());
  auto cancelled = import_chapter();
  ASSERT_TRUE(cancelled);
  EXPECT_EQ((*cancelled)["error"], "Import cancelled.");
}

}  // namespace chapter_transfer_test
}  // namespace talmosk::chapters
