// The book a reader gets from an English -> German translation: a 30-chapter
// Markdown manuscript imported as the studio imports it, 24 chapters
// translated (some with a translated title, the others beginning with their
// translated heading line), a German title, author and translator. Other
// programs read the exports back: epubcheck, pandoc and python-docx.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "publication_fixture.hpp"

namespace talmosk::testing {
namespace exported_book_test {

namespace fs = std::filesystem;
using core::Json;

// Thirty chapters go into the manuscript and only the first 24 get a translation. That leaves 6
// untranslated, which is where the export summary's "24 of 30 selected chapters (6 have no
// accepted translation)" comes from.
constexpr int kChapters = 30;
constexpr int kTranslated = 24;
// The ten titles repeat in order: chapter n takes index (n - 1) % 10, so chapter 11 is again "The
// Mill" and chapter 30 is "The Storm".
constexpr std::array<const char*, 10> kEnglishTitles = {"The Mill",  "The Ford",    "The Bridge", "The Weir",
                                                        "The Flood", "The Ferry",   "The Island", "The Delta",
                                                        "The Harbour", "The Storm"};
// Each German title sits at the same index as its English one. Adjacent literals such as "Die
// Br\xC3\xBC" "cke" are split because a hex escape keeps consuming hex digits, and a following c
// or b would otherwise become part of the escape.
constexpr std::array<const char*, 10> kGermanTitles = {"Die M\xC3\xBChle", "Die Furt", "Die Br\xC3\xBC" "cke",
                                                       "Das Wehr",        "Die Flut", "Die F\xC3\xA4hre",
                                                       "Die Insel",       "Das Delta", "Der Hafen", "Der Sturm"};

// Builds the German heading of chapter n, e.g. n = 12 gives "Kapitel 12: " plus kGermanTitles[11 %
// 10], which is "Die Furt".
std::string german_heading(int n) { return "Kapitel " + std::to_string(n) + ": " + kGermanTitles[(n - 1) % 10]; }

// Builds a Markdown manuscript in which each chapter opens with a "# Chapter n: title" line. Its
// first paragraph carries underscore italics, asterisk italics and a bold mark, and a plain second
// paragraph follows; parse_chapters is expected to split this text back into kChapters chapters.
std::string manuscript() {
  std::string text;
  for (int n = 1; n <= kChapters; ++n) {
    text += "# Chapter " + std::to_string(n) + ": " + kEnglishTitles[(n - 1) % 10] + "\n\n" +
            "She said _you_ would come *so* early to the river. **Stop!** he cried across the water.\n\n" +
            "The second paragraph of chapter " + std::to_string(n) + " stays calm.\n\n";
  }
  return text;
}

// The accepted translation of chapter `n` and its translated title, in four forms:
// a Markdown heading line, a plain heading line, a title and no heading line,
// and a title with a bold heading line that repeats it.
void translate(Json& chapter, int n) {
  // Each translated body has exactly one underscore italic, one asterisk italic and one bold run,
  // which is why the readers below count 2 * kTranslated italics and kTranslated bold runs. The "*
  // * *" scene break matches none of the mark checks in expect_reads_as_german.
  const std::string body = "Sie sagte, _Sie_ k\xC3\xA4men *so* fr\xC3\xBCh an den Fluss. **Halt!** rief er.\n\n* * *\n\n"
                           "Der zweite Absatz von Kapitel " + std::to_string(n) + " bleibt ruhig.";
  // n % 4 picks the heading form: n = 4 gives a "# " line, n = 1 a plain first line, n = 2 only
  // titleMy, and n = 3 titleMy plus a bold line repeating it. Since bold is counted once per
  // chapter, an export must not keep that repeated bold heading as bold text.
  switch (n % 4) {
    case 0: chapter["translated"] = "# " + german_heading(n) + "\n\n" + body; break;
    case 1: chapter["translated"] = german_heading(n) + "\n\n" + body; break;
    case 2:
      chapter["titleMy"] = german_heading(n);
      chapter["translated"] = body;
      break;
    default:
      chapter["titleMy"] = german_heading(n);
      chapter["translated"] = "**" + german_heading(n) + "**\n\n" + body;
  }
}

// Each test gets a fresh temporary project holding a German title, author and translator. It is
// filled by the same chapter import the studio uses, with the first kTranslated chapters
// translated, and all of it is stored in a single chapters.json.
class ExportedBook : public CommandSurfaceTest {
 protected:
  void SetUp() override {
    runtime::stop_backend_workers();
    write_file(project_ / "project.json",
               R"({"id": "river-book", "name": "The River", "titleMy": "Der Fluss", "author": "Jane Doe",
                   "translator": "Max Muster", "language_from": "English", "language_to": "German"})");
    // Every later chapters[n - 1] lookup relies on the import yielding exactly kChapters chapters,
    // so the count is asserted first.
    Json chapters = ok("parse_chapters", {{"content", manuscript()}})["chapters"];
    ASSERT_EQ(chapters.size(), static_cast<std::size_t>(kChapters));
    // The import keeps the writer's emphasis marks in the chapter text.
    ASSERT_NE(chapters[0]["original"].get<std::string>().find("She said _you_ would come *so* early"), std::string::npos);
    // Fills indices 0 to 23; chapters 25 to 30 keep only their original text and count as having
    // no accepted translation.
    for (int n = 1; n <= kTranslated; ++n) translate(chapters[n - 1], n);
    write_file(project_ / "chapters.json", chapters.dump());
  }
  void TearDown() override { runtime::stop_backend_workers(); }

  // Writes into the given folder rather than the project's export folder. A failed export is
  // recorded but the reply is still returned, so callers fail later on the fields they read.
  Json export_to(const std::string& destination, const fs::path& folder) {
    const Json reply = ok("export_digital_publication_command",
                          {{"projectPath", path_}, {"destinationId", destination}, {"outputDir", folder.string()}});
    EXPECT_EQ(reply["success"], true) << reply.dump();
    return reply;
  }
  // What pandoc (and for a DOCX python-docx) read in the file.
  Json read_back(const std::string& path) {
    // The file path is passed to the reader script in single quotes, and stderr is dropped so the
    // captured output holds only the script's JSON.
    const Ran read = run("/usr/bin/python3 '" + std::string(tests_source_dir()) +
                         "/publication/read_exported_book.py' '" + path + "' 2>/dev/null");
    EXPECT_EQ(read.status, 0) << read.output;
    // Passing false as the last argument turns off parse exceptions, so output that is not JSON
    // reaches the callers' is_object assertions instead of throwing.
    return Json::parse(read.output, nullptr, false);
  }

  ScopedEnv readonly_{"TAL_MOSK_READONLY_WORKER", "0"};
  ScopedEnv backend_{"TAL_MOSK_BACKEND_EXE", backend_path()};
  // Members initialise in declaration order, so dir_ must stay above project_, and project_ above
  // path_, which are both built from it.
  TempDir dir_;
  fs::path project_ = dir_ / "project";
  std::string path_ = project_.string();
  fs::path out_ = dir_ / "out";
};

// The headings the 24 translated chapters should carry, in chapter order, whatever form their
// translation used.
std::vector<std::string> german_headings() {
  std::vector<std::string> headings;
  for (int n = 1; n <= kTranslated; ++n) headings.push_back(german_heading(n));
  return headings;
}

// No source heading, no Markdown mark and no heading repeated as a paragraph reaches the reader.
void expect_reads_as_german(const std::string& text, const std::string& what) {
  // A leftover "Chapter" means an English source heading got through.
  EXPECT_EQ(text.find("Chapter"), std::string::npos) << what << ": a source heading";
  // The underscore check also rules out the German body's _Sie_ surviving as a literal mark.
  EXPECT_EQ(text.find('_'), std::string::npos) << what << ": a literal underscore";
  // "*so*" and "**" are searched for rather than a single '*', so a converted scene break does not
  // trip the check.
  EXPECT_EQ(text.find("*so*"), std::string::npos) << what << ": a literal asterisk";
  EXPECT_EQ(text.find("**"), std::string::npos) << what << ": a literal bold mark";
}

TEST_F(ExportedBook, EpubReadsAsTheGermanBookWithItsCreditsAndItalics) {
  const Json epub = export_to("export-epub-local", out_);
  // The six chapters without a translation are reported in the summary rather than exported.
  EXPECT_EQ(epub["summary"], "Exported 24 of 30 selected chapters (6 have no accepted translation).");
  const std::string path = epub["primaryPath"];
  // The file is named from titleMy rather than from name ("The River"): lower-cased, with the
  // space turned into a dash.
  EXPECT_EQ(fs::path(path).filename(), "der-fluss.epub");
  const Ran check = epubcheck(path);
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_NE(check.output.find("No errors or warnings detected."), std::string::npos) << check.output;

  const Json book = read_back(path)["pandoc"];
  ASSERT_TRUE(book.is_object());
  EXPECT_EQ(book["meta"]["title"], "Der Fluss");
  // For an EPUB, pandoc joins all creators into one author string, so author and translator are
  // each searched for inside it.
  const std::string creators = book["meta"]["author"];  // pandoc lists the creators, whatever their roles
  EXPECT_NE(creators.find("Jane Doe"), std::string::npos) << creators;
  EXPECT_NE(creators.find("Max Muster"), std::string::npos) << creators;
  EXPECT_EQ(book["meta"]["language"], "de");
  // The title page contributes the first heading, ahead of the 24 chapter headings.
  std::vector<std::string> headings = {"Der Fluss"};  // the title page
  for (const std::string& heading : german_headings()) headings.push_back(heading);
  EXPECT_EQ(book["headings"].get<std::vector<std::string>>(), headings);
  // 48 italics come from _Sie_ and *so* in each translated body; 24 bold runs come from **Halt!**
  // alone.
  EXPECT_EQ(book["italic"], 2 * kTranslated);
  EXPECT_EQ(book["bold"], kTranslated);
  const std::string text = book["text"];
  // The credit line must follow the author on the next line of the text.
  EXPECT_NE(text.find("Jane Doe\n\xC3\x9C" "bersetzt von Max Muster"), std::string::npos) << text.substr(0, 200);
  expect_reads_as_german(text, "EPUB");

  // The table of contents lists the German headings, and the package names the translator's role.
  const Ran listed = run("/usr/bin/python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                         "print(z.read('OEBPS/nav.xhtml').decode()); print(z.read('OEBPS/content.opf').decode())\" '" +
                         path + "'");
  // Chapter 24 uses the "# " heading form (24 % 4 == 0), and the contents entry must show the
  // German heading without the mark.
  EXPECT_NE(listed.output.find(">" + german_heading(24) + "</a>"), std::string::npos) << listed.output;
  EXPECT_EQ(listed.output.find("Chapter"), std::string::npos) << listed.output;
  // The package must tag the translator with the MARC relator code trl, refined onto the creator
  // with id translator.
  EXPECT_NE(listed.output.find(R"(<meta refines="#translator" property="role" scheme="marc:relators">trl</meta>)"),
            std::string::npos);
}

// Unlike the EPUB, the DOCX is checked by two readers: python-docx for styles and runs, and pandoc
// for metadata and text.
TEST_F(ExportedBook, DocxReadsAsTheGermanBookWithItsTitlePageAndItalicRuns) {
  const Json docx = export_to("export-docx-local", out_);
  const Json read = read_back(docx["primaryPath"].get<std::string>());
  ASSERT_TRUE(read.is_object());

  const Json& word = read["docx"];
  EXPECT_EQ(word["title"], "Der Fluss");
  EXPECT_EQ(word["author"], "Jane Doe");
  const Json title_page = Json::array({{{"style", "Title"}, {"text", "Der Fluss"}},
                                       {{"style", "Author"}, {"text", "Jane Doe"}},
                                       {{"style", "Credit"}, {"text", "\xC3\x9C" "bersetzt von Max Muster"}}});
  // Only the first three paragraphs are compared, against the Title, Author and Credit styles.
  // This assumes the document has at least three paragraphs.
  EXPECT_EQ(Json(std::vector<Json>(word["paragraphs"].begin(), word["paragraphs"].begin() + 3)), title_page);
  std::vector<std::string> headings;
  std::string text;
  for (const Json& paragraph : word["paragraphs"]) {
    // Only "Heading 1" paragraphs count as chapter headings, but every paragraph's text goes into
    // the scan for stray marks.
    if (paragraph["style"] == "Heading 1") headings.push_back(paragraph["text"]);
    text += paragraph["text"].get<std::string>() + "\n";
  }
  EXPECT_EQ(headings, german_headings());
  EXPECT_EQ(word["italic"], 2 * kTranslated);
  EXPECT_EQ(word["bold"], kTranslated);
  expect_reads_as_german(text, "DOCX (python-docx)");

  const Json& book = read["pandoc"];
  EXPECT_EQ(book["meta"]["title"], "Der Fluss");
  // Through DOCX metadata pandoc sees just the author, unlike the EPUB's combined creator list, so
  // here the value is compared exactly.
  EXPECT_EQ(book["meta"]["author"], "Jane Doe");
  EXPECT_EQ(book["headings"].get<std::vector<std::string>>(), german_headings());
  EXPECT_EQ(book["italic"], 2 * kTranslated);
  EXPECT_NE(book["text"].get<std::string>().find("\xC3\x9C" "bersetzt von Max Muster"), std::string::npos);
  expect_reads_as_german(book["text"], "DOCX (pandoc)");
}

TEST_F(ExportedBook, HtmlShowsItalicsAndMarkdownKeepsTheMarks) {
  const Json site = export_to("static-site-export", out_ / "site");
  const std::string index = read_file(site["primaryPath"].get<std::string>());
  EXPECT_NE(index.find("<h1 class=\"book-title\">Der Fluss</h1>"), std::string::npos) << index;
  EXPECT_NE(index.find("<p class=\"credit\">\xC3\x9C" "bersetzt von Max Muster</p>"), std::string::npos) << index;
  const std::string first = read_file(site["files"][0].get<std::string>());
  // Chapter 1 uses the plain first-line form (1 % 4 == 1), which must still become the page's h1.
  EXPECT_NE(first.find("<h1>" + german_heading(1) + "</h1>"), std::string::npos) << first;
  EXPECT_NE(first.find("Sie sagte, <em>Sie</em> k\xC3\xA4men <em>so</em> fr\xC3\xBCh an den Fluss. <strong>Halt!</strong>"),
            std::string::npos)
      << first;
  std::string pages;
  for (const Json& file : site["files"]) pages += read_file(file.get<std::string>());
  expect_reads_as_german(pages, "HTML");

  // The Markdown export keeps the writer's marks, so its files are checked for the raw text rather
  // than with expect_reads_as_german.
  const Json markdown = export_to("export-markdown-local", out_ / "md");
  // One file per translated chapter; the six untranslated ones produce none.
  ASSERT_EQ(markdown["files"].size(), static_cast<std::size_t>(kTranslated));
  const std::string note = read_file(markdown["files"][3].get<std::string>());
  // rfind(..., 0) == 0 is a prefix test: chapter 4's file must start with a single "# " heading
  // and then the body with its marks unchanged.
  EXPECT_EQ(note.rfind("# " + german_heading(4) + "\n\nSie sagte, _Sie_ k\xC3\xA4men *so* fr\xC3\xBCh", 0), 0u) << note;
  EXPECT_EQ(note.find("Chapter"), std::string::npos) << note;
}

// The part of a page between its <article> tags.
std::string article_of(const std::string& page) {
  // Returns the text from "<article>" up to, but not including, "</article>", or an empty string
  // when either tag is missing.
  const std::size_t start = page.find("<article>");
  const std::size_t end = page.find("</article>");
  return start == std::string::npos || end == std::string::npos ? std::string() : page.substr(start, end - start);
}

// The page's preview of a chapter is that chapter's exported page, under the
// title page the book opens with: its heading, its italics, no marks.
TEST_F(ExportedBook, ThePreviewIsTheExportedPageUnderTheTitlePage) {
  // chapters.json is read back after export to get the ids the import assigned, which the preview
  // command needs.
  const Json site = export_to("static-site-export", out_ / "site");
  const Json chapters = Json::parse(read_file(project_ / "chapters.json"));
  // Chapters 1 to 4 cover all four heading forms that translate chooses by n % 4.
  for (const int n : {1, 2, 3, 4}) {  // each form of heading
    SCOPED_TRACE(n);
    const Json preview = ok("preview_digital_publication_command",
                            {{"projectPath", path_}, {"chapterId", chapters[n - 1]["id"]}});
    ASSERT_EQ(preview["success"], true) << preview.dump();
    EXPECT_EQ(preview["title"], german_heading(n));
    const std::string document = preview["document"];
    const std::string article = article_of(document);
    // The preview's article must equal the exported site page for the same chapter, which
    // site["files"][n - 1] holds because files follow chapter order.
    EXPECT_EQ(article, article_of(read_file(site["files"][n - 1].get<std::string>())));
    expect_reads_as_german(article, "preview");
    EXPECT_NE(document.find("<section class=\"title-page\">\n      <h1 class=\"book-title\">Der Fluss</h1>\n"
                            "      <p class=\"author\">Jane Doe</p>\n"
                            "      <p class=\"credit\">\xC3\x9C" "bersetzt von Max Muster</p>\n    </section>"),
              std::string::npos)
        << document;
  }
  // The page's unsaved text is previewed; a chapter with no translation has nothing to show.
  Json edited = chapters[1];
  // Only the studioChapters copy changes. The saved chapters.json still has the old text, so
  // finding the new text shows the preview used the unsaved row.
  edited["translated"] = "Ganz _neu_ geschrieben.";
  const Json unsaved = ok("preview_digital_publication_command",
                          {{"projectPath", path_}, {"chapterId", edited["id"]}, {"studioChapters", Json::array({edited})}});
  EXPECT_NE(unsaved["document"].get<std::string>().find("<p>Ganz <em>neu</em> geschrieben.</p>"), std::string::npos);
  // Chapter 30 (index 29) has no translation, so the whole reply must be exactly this failure.
  EXPECT_EQ(ok("preview_digital_publication_command", {{"projectPath", path_}, {"chapterId", chapters[kChapters - 1]["id"]}}),
            (Json{{"success", false}, {"error", "No chapter with an accepted translation to preview."}}));
}

// A chapter's heading is the same whichever road brings it to the export: the
// split store's index, the page's rows that say nothing of the translated
// title, or rows that carry it. A row that clears it is the writer's word.
TEST_F(ExportedBook, EveryRoadGivesAChapterTheSameHeading) {
  // Rebuilds the same project as a split store: an index with titleMy only where present, and
  // per-chapter source.md and translated.md files. chapters.json is then removed so only the split
  // store can be read.
  const Json chapters = Json::parse(read_file(project_ / "chapters.json"));
  Json index = Json::array();
  Json page_rows = Json::array();
  for (const Json& chapter : chapters) {
    const std::string id = chapter["id"];
    Json entry = {{"id", id}, {"title", chapter["title"]}};
    if (chapter.contains("titleMy")) entry["titleMy"] = chapter["titleMy"];
    index.push_back(entry);
    write_file(project_ / "chapters" / "content" / id / "source.md", chapter["original"].get<std::string>());
    if (chapter.contains("translated")) {
      write_file(project_ / "chapters" / "content" / id / "translated.md", chapter["translated"].get<std::string>());
    }
    // The page rows never carry titleMy; untranslated chapters get an empty translation through
    // value().
    page_rows.push_back({{"id", id}, {"title", chapter["title"]}, {"translated", chapter.value("translated", "")}});
  }
  write_file(project_ / "chapters" / "index.json", index.dump());
  fs::remove(project_ / "chapters.json");

  // Merges the extra fields into a reader-JSON export payload and returns the exported chapter
  // titles in order.
  auto titles_of = [&](Json extra) {
    Json payload = {{"projectPath", path_}, {"destinationId", "export-reader-json-local"}, {"outputDir", out_.string()}};
    payload.update(extra);
    const Json reply = ok("export_digital_publication_command", payload);
    EXPECT_EQ(reply["success"], true) << reply.dump();
    std::vector<std::string> titles;
    const Json book = Json::parse(read_file(reply["primaryPath"].get<std::string>()));
    for (const Json& chapter : book["chapters"]) titles.push_back(chapter["title"]);
    return titles;
  };
  EXPECT_EQ(titles_of(Json::object()), german_headings()) << "the store's index";
  EXPECT_EQ(titles_of({{"studioChapters", page_rows}}), german_headings()) << "page rows without the title";
  Json cleared = page_rows;
  // Row 1 is chapter 2, whose translation has no heading line (2 % 4 == 2). An empty titleMy in
  // the row overrides the index, leaving the source title.
  cleared[1]["titleMy"] = "";
  std::vector<std::string> expected = german_headings();
  expected[1] = "Chapter 2: The Ford";  // its translation has no heading line of its own
  EXPECT_EQ(titles_of({{"studioChapters", cleared}}), expected) << "a row that clears the title";
}

// A Burmese book whose translations open with their heading lines in the
// forms a translator writes them: in brackets, with the dash the output check
// asks for, and bare. Each road heads the chapter with the Burmese line alone.
constexpr const char* kChapterWord = "\u1021\u1001\u1014\u103A\u1038";
// Three translator forms of the opening line: in brackets, in brackets with a trailing " -", and
// bare.
const std::vector<std::string> kBurmeseOpenings = {std::string(kChapterWord) + " (\u1041)",
                                                   std::string(kChapterWord) + " (\u1042) -",
                                                   std::string(kChapterWord) + " \u1043"};
// The heading each opening should become, which is the same line with the trailing dash removed.
const std::vector<std::string> kBurmeseHeadings = {std::string(kChapterWord) + " (\u1041)",
                                                   std::string(kChapterWord) + " (\u1042)",
                                                   std::string(kChapterWord) + " \u1043"};
// One body paragraph shared by all three chapters, used to check that the heading is followed
// directly by it.
constexpr const char* kBurmeseBody = "\u1019\u103C\u1030\u1001\u102D\u102F\u1038\u1019\u1000\u103D\u1032\u1019\u102E "
                                     "\u1000\u1030\u1038\u1010\u102D\u102F\u1037\u101E\u1004\u103A\u1039\u1018\u1031\u102C "
                                     "\u1011\u103D\u1000\u103A\u1001\u103D\u102C\u101E\u103D\u102C\u1038\u101E\u100A\u103A\u104B";

// Reuses the fixture's folders, export_to and read_back, but replaces the project with three
// chapters ch-1 to ch-3. None has a titleMy, so every heading must come from the translation's own
// opening line.
class ExportedBurmeseBook : public ExportedBook {
 protected:
  void SetUp() override {
    runtime::stop_backend_workers();
    write_file(project_ / "project.json",
               R"({"id": "pride-my", "name": "Pride and Prejudice", "author": "Jane Austen",
                   "language_from": "English", "language_to": "Burmese"})");
    Json chapters = Json::array();
    for (std::size_t i = 0; i < kBurmeseOpenings.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      chapters.push_back({{"id", "ch-" + n},
                          {"title", "Chapter " + n},
                          {"original", "Chapter " + n + "\n\nIt is a truth universally acknowledged."},
                          {"translated", kBurmeseOpenings[i] + "\n\n" + kBurmeseBody}});
    }
    write_file(project_ / "chapters.json", chapters.dump());
  }
};

// Neither the source's heading nor a dangling dash nor a heading repeated as a paragraph.
void expect_reads_as_burmese(const std::string& text, const std::string& what) {
  EXPECT_EQ(text.find("Chapter"), std::string::npos) << what;
  // A " -" anywhere means a heading kept its dangling dash.
  EXPECT_EQ(text.find(" -"), std::string::npos) << what;
  for (const std::string& opening : kBurmeseHeadings) {
    // A heading followed on the next line by the same text means the opening line was kept as a
    // paragraph as well as the heading.
    EXPECT_EQ(text.find(opening + "\n" + opening), std::string::npos) << what;
  }
}

TEST_F(ExportedBurmeseBook, EpubDocxAndPreviewAreHeadedInBurmese) {
  const Json epub = export_to("export-epub-local", out_);
  const std::string path = epub["primaryPath"];
  const Ran check = epubcheck(path);
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_NE(check.output.find("No errors or warnings detected."), std::string::npos) << check.output;
  const Json book = read_back(path)["pandoc"];
  ASSERT_TRUE(book.is_object());
  // With no titleMy, the title page uses the project's name.
  std::vector<std::string> headings = {"Pride and Prejudice"};  // the title page
  headings.insert(headings.end(), kBurmeseHeadings.begin(), kBurmeseHeadings.end());
  EXPECT_EQ(book["headings"].get<std::vector<std::string>>(), headings);
  // The Burmese target language must appear in the package as the language code my.
  EXPECT_EQ(book["meta"]["language"], "my");
  expect_reads_as_burmese(book["text"], "EPUB");
  const Ran contents = run("/usr/bin/python3 -c \"import zipfile,sys; "
                           "print(zipfile.ZipFile(sys.argv[1]).read('OEBPS/nav.xhtml').decode())\" '" + path + "'");
  for (const std::string& heading : kBurmeseHeadings) {
    EXPECT_NE(contents.output.find(">" + heading + "</a>"), std::string::npos) << contents.output;
  }
  EXPECT_EQ(contents.output.find("Chapter"), std::string::npos) << contents.output;

  const Json docx = export_to("export-docx-local", out_);
  const Json word = read_back(docx["primaryPath"].get<std::string>())["docx"];
  std::vector<std::string> docx_headings;
  std::string text;
  for (const Json& paragraph : word["paragraphs"]) {
    if (paragraph["style"] == "Heading 1") docx_headings.push_back(paragraph["text"]);
    text += paragraph["text"].get<std::string>() + "\n";
  }
  EXPECT_EQ(docx_headings, kBurmeseHeadings);
  expect_reads_as_burmese(text, "DOCX");
  // Every run names a font that has the Myanmar letters, as well as the language.
  const Ran styles = run("/usr/bin/python3 -c \"import zipfile,sys; "
                         "print(zipfile.ZipFile(sys.argv[1]).read('word/styles.xml').decode())\" '" +
                         docx["primaryPath"].get<std::string>() + "'");
  // The default run properties must pair the Myanmar fonts with the my language tag, so every run
  // inherits them.
  EXPECT_NE(styles.output.find("<w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Noto Sans\" w:hAnsi=\"Noto Sans Myanmar\" "
                               "w:cs=\"Noto Sans Myanmar\"/><w:lang w:val=\"my\" w:bidi=\"my\"/></w:rPr>"),
            std::string::npos)
      << styles.output;

  for (std::size_t i = 0; i < kBurmeseHeadings.size(); ++i) {
    const Json preview = ok("preview_digital_publication_command",
                            {{"projectPath", path_}, {"chapterId", "ch-" + std::to_string(i + 1)}});
    EXPECT_EQ(preview["title"], kBurmeseHeadings[i]);
    // The page is set in a Myanmar serif before the Latin one.
    EXPECT_NE(preview["document"].get<std::string>().find("body { font-family: \"Noto Serif Myanmar\", Georgia, serif;"),
              std::string::npos);
    const std::string article = article_of(preview["document"]);
    // The h1 must be followed directly by the body paragraph, with the exact indentation the page
    // template writes.
    EXPECT_NE(article.find("<h1>" + kBurmeseHeadings[i] + "</h1>\n      <p>" + kBurmeseBody + "</p>"), std::string::npos)
        << article;
  }
}

}  // namespace exported_book_test
}  // namespace talmosk::testing
