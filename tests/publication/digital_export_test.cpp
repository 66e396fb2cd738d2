// The folder export through the command surface, against our worker: each
// folder destination writes files a reader opens (epubcheck and python-docx
// read the EPUB and the DOCX), and the host's own paths (dialog, folder,
// run record) with the scriptable worker.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/run_traces.hpp"
#include "platform/browser_downloads.hpp"
#include "platform/scripted_dialogs.hpp"
#include "publication_fixture.hpp"

namespace talmosk::testing {
namespace digital_export_test {

namespace fs = std::filesystem;
using core::Json;

class DigitalExport : public PublicationProjectTest {
 protected:
  // Sends a Burmese export of the project to one destination, with a publish plan naming the same
  // destination.
  Json export_to(const std::string& destination, const fs::path& folder, Json extra = Json::object()) {
    Json payload = {{"projectPath", path_},
                    {"destinationId", destination},
                    {"outputDir", folder.string()},
                    {"languageTo", "Burmese"},
                    {"publishPlan", {{"destinationId", destination}, {"label", "x"}}}};
    // `update` lets a test add chapterIds or studioChapters, and lets extra keys replace the
    // defaults above.
    payload.update(extra);
    // Advancing the test clock keeps consecutive exports in one test from being stamped with the
    // same instant.
    clock_.advance(std::chrono::milliseconds(1));
    return ok("export_digital_publication_command", payload);
  }
  std::vector<std::string> run_ids() {
    std::vector<std::string> ids;
    // Passes -1 as the limit, and the tests expect every recorded run back.
    auto rows = db::query_run_traces(**db_, "pub-project", -1);
    EXPECT_TRUE(rows);
    // Each entry is "runId@providerId", so one string shows both the run's name and the
    // destination it was recorded under.
    for (const Json& row : *rows) ids.push_back(row["runId"].get<std::string>() + "@" + row["providerId"].get<std::string>());
    return ids;
  }

  // Points the worker variable at the real backend executable for the fixture's lifetime.
  ScopedEnv backend_{"TAL_MOSK_BACKEND_EXE", backend_path()};
};

TEST_F(DigitalExport, EveryFolderDestinationWritesFilesAReaderOpens) {
  const fs::path out = dir_ / "out" / "nested";  // created with its parents

  const Json epub = export_to("export-epub-local", out);
  ASSERT_EQ(epub["success"], true) << epub.dump();
  EXPECT_EQ(epub["format"], "epub");
  const std::string epub_path = epub["primaryPath"];
  // The EPUB is written straight into the requested folder, which did not exist beforehand.
  EXPECT_EQ(fs::path(epub_path).parent_path(), out);
  const Ran check = epubcheck(epub_path);
  EXPECT_EQ(check.status, 0) << check.output;
  // epubcheck must both exit 0 and report no warnings at all.
  EXPECT_NE(check.output.find("No errors or warnings detected."), std::string::npos) << check.output;

  const Json docx = export_to("export-docx-local", out);
  ASSERT_EQ(docx["success"], true) << docx.dump();
  // python-docx prints the text of every "Heading 1" paragraph, one per line, so the headings'
  // order and text are compared as a whole.
  const Ran headings = run(
      "/usr/bin/python3 -c \"import docx,sys; d=docx.Document(sys.argv[1]); "
      "[print(p.text) for p in d.paragraphs if p.style.name == 'Heading 1']\" '" +
      docx["primaryPath"].get<std::string>() + "'");
  ASSERT_EQ(headings.status, 0) << headings.output;
  std::string expected_headings;
  for (int n = 1; n <= 12; ++n) {
    // Chapter 3 carries markup characters and chapter 7 a Burmese title. Every other chapter gets
    // the default "Chapter n" heading.
    expected_headings += n == 3 ? "Tom <&> Jerry at night" : n == 7 ? kBurmeseTitle : "Chapter " + std::to_string(n);
    expected_headings += "\n";
  }
  EXPECT_EQ(headings.output, expected_headings);

  const Json site = export_to("static-site-export", out / "site");
  ASSERT_EQ(site["success"], true) << site.dump();
  EXPECT_EQ(site["files"].size(), 13u);
  const std::string index = read_file(site["primaryPath"].get<std::string>());
  // In the HTML index the title's markup characters appear escaped.
  EXPECT_NE(index.find("Tom &lt;&amp;&gt; Jerry at night"), std::string::npos);
  std::string pages;
  for (const Json& file : site["files"]) pages += read_file(file.get<std::string>());
  // Chapter text reaches the pages without a raw "<script>" tag or a BEL byte.
  EXPECT_EQ(pages.find("<script>"), std::string::npos) << "chapter text adds no markup";
  EXPECT_EQ(pages.find('\x07'), std::string::npos);
  // The Burmese target language is tagged as "my" in the pages.
  EXPECT_NE(pages.find("lang=\"my\""), std::string::npos);

  const Json markdown = export_to("export-markdown-local", out / "md");
  ASSERT_EQ(markdown["success"], true) << markdown.dump();
  std::string notes;
  for (const Json& file : markdown["files"]) notes += read_file(file.get<std::string>());

  const Json reader = export_to("export-reader-json-local", out);
  ASSERT_EQ(reader["success"], true) << reader.dump();
  const Json book = Json::parse(read_file(reader["primaryPath"].get<std::string>()));
  ASSERT_EQ(book["chapters"].size(), 12u);
  // Unlike the HTML, the reader JSON keeps the title's characters unescaped.
  EXPECT_EQ(book["chapters"][2]["title"], "Tom <&> Jerry at night");

  // Each translated chapter's first line must appear in the site pages and the Markdown notes. It
  // must also open the first paragraph of that chapter in the reader JSON.
  for (int n = 1; n <= 12; ++n) {
    const std::string first_line = n == 7 ? kBurmeseText : "Marker line " + std::to_string(n) + " of the harbour.";
    EXPECT_NE(pages.find(first_line), std::string::npos) << n;
    EXPECT_NE(notes.find(first_line), std::string::npos) << n;
    EXPECT_EQ(book["chapters"][n - 1]["paragraphs"][0].get<std::string>().find(first_line), 0u) << n;
  }
  for (const Json& file : site["files"]) {
    // Titles with "<&>" must not add path parts, so every page stays directly in the site folder.
    EXPECT_EQ(fs::path(file.get<std::string>()).parent_path(), out / "site") << "no raw title names a file";
  }

  const Json fpub = export_to("export-fpub-local", out);
  ASSERT_EQ(fpub["success"], true) << fpub.dump();
  const Ran listed = run(
      "/usr/bin/python3 -c \"import zipfile,sys; print(zipfile.ZipFile(sys.argv[1]).read('package.json').decode())\" '" +
      fpub["primaryPath"].get<std::string>() + "'");
  ASSERT_EQ(listed.status, 0) << listed.output;
  const Json package = Json::parse(listed.output);
  EXPECT_EQ(package["package"]["chapters"].size(), 12u);
  // The package holds the twelve translated chapters, while totalChapterCount counts 13.
  EXPECT_EQ(package["meta"]["totalChapterCount"], 13);

  // Six successful exports with a plan: six runs, each under its destination.
  const std::vector<std::string> ids = run_ids();
  EXPECT_EQ(ids.size(), 6u);
  // `rfind(prefix, 0) == 0` is a starts-with test on the run id.
  for (const std::string& id : ids) EXPECT_EQ(id.rfind("deliver-folder_export-", 0), 0u) << id;

  // A destination without a folder export, and a selection without translations, are ordinary failures.
  EXPECT_EQ(export_to("tal-mosk-admin", out),
            (Json{{"success", false}, {"error", "Destination tal-mosk-admin does not export to a folder."}}));
  // c13 is selected alone and has no accepted translation, so nothing is left to export.
  EXPECT_EQ(export_to("export-epub-local", out, {{"chapterIds", {"c13"}}})["error"],
            "No chapter with an accepted translation to export.");
  EXPECT_EQ(run_ids().size(), 6u) << "failed exports record nothing";
}

TEST_F(DigitalExport, ChosenChaptersAndPageChaptersAreWhatIsExported) {
  // The request names c7 before c2.
  const Json picked = export_to("export-markdown-local", dir_ / "picked", {{"chapterIds", {"c7", "c2"}}});
  ASSERT_EQ(picked["success"], true) << picked.dump();
  ASSERT_EQ(picked["files"].size(), 2u);
  EXPECT_NE(read_file(picked["files"][0].get<std::string>()).find("Marker line 2"), std::string::npos)
      << "store order, not request order";

  // Chapters supplied in the payload replace the stored ones. The blank title becomes "Chapter 1",
  // and its order comes from its position.
  const Json page = export_to("export-reader-json-local", dir_ / "page",
                              {{"studioChapters", {{{"id", "p1"}, {"title", ""}, {"translated", "Page text."}}}}});
  ASSERT_EQ(page["success"], true) << page.dump();
  const Json book = Json::parse(read_file(page["primaryPath"].get<std::string>()));
  EXPECT_EQ(book["chapters"], Json::parse(R"([{"id":"p1","order":1,"title":"Chapter 1","paragraphs":["Page text."]}])"));
}

// Where no dialog can be shown, a blank folder is the project's export folder
// and the page downloads what was written: the book itself, or a bundle's
// files in one ZIP beside them.
TEST_F(DigitalExport, WithoutADialogTheBookGoesToTheExportFolderAndIsOfferedOnce) {
  const NoDialogs no_dialogs;
  const fs::path exports = project_ / "exports";
  const Json epub = export_to("export-epub-local", "");
  ASSERT_EQ(epub["success"], true) << epub.dump();
  // A blank folder resolves to the project's exports folder.
  EXPECT_EQ(epub["primaryPath"], (exports / "the-harbour-book.epub").string());
  EXPECT_EQ(epub["download"]["fileName"], "the-harbour-book.epub");
  // The download URL is the browser-download prefix plus a token, and the token alone is looked
  // up. The test name calls this offer once-only.
  auto offer = platform::take_browser_download(
      epub["download"]["url"].get<std::string>().substr(platform::kBrowserDownloadPrefix.size()));
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->file, exports / "the-harbour-book.epub");
  EXPECT_EQ(offer->content_type, "application/epub+zip");

  // A whitespace-only folder is blank too. A multi-file format reports the folder as its primary
  // path and downloads one ZIP.
  const Json markdown = export_to("export-markdown-local", "  ");
  ASSERT_EQ(markdown["success"], true) << markdown.dump();
  EXPECT_EQ(markdown["primaryPath"], exports.string());
  EXPECT_EQ(markdown["download"]["fileName"], "the-harbour-book-markdown.zip");
  const Ran listed = run("/usr/bin/python3 -c \"import zipfile,sys; print('\\n'.join(zipfile.ZipFile(sys.argv[1]).namelist()))\" '" +
                         (exports / "the-harbour-book-markdown.zip").string() + "'");
  ASSERT_EQ(listed.status, 0) << listed.output;
  std::string names;
  for (const Json& file : markdown["files"]) names += fs::path(file.get<std::string>()).filename().string() + "\n";
  // The ZIP's entry names must match the reported files' names, in the same order.
  EXPECT_EQ(listed.output, names);
}

class ExportHost : public PublicationProjectTest {
 protected:
  // Installing the scripted dialogs lets each test queue answers and inspect the requests.
  // TearDown removes them so they do not outlive the test.
  void SetUp() override {
    PublicationProjectTest::SetUp();
    platform::set_dialog_backend(dialogs_);
  }
  void TearDown() override {
    platform::set_dialog_backend(nullptr);
    PublicationProjectTest::TearDown();
  }
  // The payloads of the export calls the scriptable worker received so far.
  std::vector<Json> export_calls() {
    std::vector<Json> calls;
    auto echoed = runtime::call_backend_worker("echo", Json::object());
    EXPECT_TRUE(echoed) << echoed.error();
    if (!echoed) return calls;
    for (const Json& call : (*echoed)["seen"]) {
      if (call["method"] == "export_digital_publication") calls.push_back(call["payload"]);
    }
    return calls;
  }

  std::shared_ptr<platform::ScriptedDialogs> dialogs_ = std::make_shared<platform::ScriptedDialogs>();
  // Uses the scriptable test worker rather than the real backend, so the export replies are the
  // echo's.
  ScopedEnv worker_{"TAL_MOSK_BACKEND_EXE", test_worker_path()};
};

TEST_F(ExportHost, TheDialogSettlesABlankFolderAndItsCancelIsAnAnswer) {
  // An empty selection is how the dialog reports a cancel.
  dialogs_->push_open_answer(std::vector<fs::path>{});
  const Json plan = {{"destinationId", "export-epub-local"}};
  EXPECT_EQ(ok("export_digital_publication_command",
               {{"projectPath", path_}, {"destinationId", "export-epub-local"}, {"outputDir", "  "}, {"publishPlan", plan}}),
            (Json{{"success", false}, {"error", "Export cancelled."}}));
  ASSERT_EQ(dialogs_->open_requests().size(), 1u);
  EXPECT_EQ(dialogs_->open_requests()[0].title, "Export digital publication");
  // The dialog was asked for a directory, not a file.
  EXPECT_TRUE(dialogs_->open_requests()[0].directory);
  EXPECT_TRUE(export_calls().empty());

  // The picked folder is created and sent; the echo has no `ok`, so the export failed and nothing is recorded.
  const fs::path picked = dir_ / "picked" / "deep";
  dialogs_->push_open_answer(std::vector<fs::path>{picked});
  EXPECT_EQ(ok("export_digital_publication_command",
               {{"projectPath", path_}, {"destinationId", "export-epub-local"}, {"publishPlan", plan},
                {"adminChapterMappings", Json::array()}}),
            (Json{{"success", false}, {"error", "Export failed."}}));
  // The picked folder exists even though the export itself failed.
  EXPECT_TRUE(fs::is_directory(picked));
  const std::vector<Json> calls = export_calls();
  ASSERT_EQ(calls.size(), 1u);
  const Json& sent = calls[0];
  EXPECT_EQ(sent["outputDir"], picked.string());
  EXPECT_EQ(sent["adminChapterMappings"], Json::array());
  // Fields the caller left out are still sent, as null and an empty list.
  EXPECT_EQ(sent["presetId"], nullptr);
  EXPECT_EQ(sent["reviewIssues"], Json::array());
  auto rows = db::query_run_traces(**db_, "pub-project", -1);
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());

  // A path naming a file cannot become the folder: the system's text, no worker call.
  write_file(dir_ / "a-file", "x");
  // Stopping the workers makes the next echo come from a fresh worker. An empty call list then
  // shows the refused export never reached one.
  runtime::stop_backend_workers();
  EXPECT_FALSE(refused("export_digital_publication_command",
                       {{"projectPath", path_}, {"destinationId", "export-epub-local"},
                        {"outputDir", (dir_ / "a-file").string()}})
                   .empty());
  EXPECT_TRUE(export_calls().empty());
}

// Everything the host can refuse is refused before a folder is made, the
// one the caller names or the project's export folder alike.
TEST_F(ExportHost, RefusalsComeBeforeAnyFolderIsMade) {
  const fs::path never = dir_ / "never" / "made";
  const Json untranslated = Json::array({{{"id", "p1"}, {"title", "One"}, {"translated", "  "}},
                                         {{"id", "p2"}, {"title", "Two"}, {"translated", "Text."}}});
  struct Case {
    Json extra;
    std::string error;
  };
  const std::vector<Case> cases{
      {{{"destinationId", "no-such-destination"}}, "Destination no-such-destination does not export to a folder."},
      {{{"destinationId", "tal-mosk-admin"}}, "Destination tal-mosk-admin does not export to a folder."},
      {{{"studioChapters", Json::array({untranslated[0]})}}, "No chapter with an accepted translation to export."},
      {{{"studioChapters", untranslated}, {"chapterIds", {"p1"}}}, "No chapter with an accepted translation to export."},
  };
  // Each refusal is checked with and without a dialog backend, and with both a named and a blank
  // folder.
  for (const bool with_dialog : {true, false}) {
    // The dialog backend stays unavailable for the rest of the test. TearDown clears it.
    if (!with_dialog) platform::set_dialog_backend(platform::unavailable_dialogs());
    for (const std::string& output_dir : {never.string(), std::string()}) {
      for (const Case& row : cases) {
        Json payload = {{"projectPath", path_}, {"destinationId", "export-epub-local"}, {"outputDir", output_dir}};
        payload.update(row.extra);
        SCOPED_TRACE(payload.dump());
        EXPECT_EQ(ok("export_digital_publication_command", payload), (Json{{"success", false}, {"error", row.error}}));
      }
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "never"));
  EXPECT_FALSE(fs::exists(project_ / "exports"));
  // Even the blank-folder runs with a dialog available must be refused before any dialog is
  // requested.
  EXPECT_TRUE(dialogs_->open_requests().empty());
  EXPECT_TRUE(export_calls().empty());
}

TEST_F(ExportHost, AMissingProjectOrARelativeFolderIsRefusedBeforeAnythingIsMade) {
  const fs::path made = dir_ / "made";
  EXPECT_EQ(ok("export_digital_publication_command",
               {{"projectPath", (dir_ / "nowhere").string()}, {"destinationId", "export-epub-local"},
                {"outputDir", made.string()}}),
            (Json{{"success", false}, {"error", "Project folder not found: " + (dir_ / "nowhere").string()}}));
  EXPECT_FALSE(fs::exists(made));

  // The relative path points outside the working folder. The check after the call shows it was not
  // created there.
  const std::string relative = "../tal-mosk-export-escape-check";
  EXPECT_EQ(ok("export_digital_publication_command",
               {{"projectPath", path_}, {"destinationId", "export-epub-local"}, {"outputDir", relative}}),
            (Json{{"success", false}, {"error", "Export folder must be an absolute path: " + relative}}));
  EXPECT_FALSE(fs::exists(fs::current_path() / relative));
  EXPECT_TRUE(dialogs_->open_requests().empty());
  EXPECT_TRUE(export_calls().empty());
}

}  // namespace digital_export_test
}  // namespace talmosk::testing
