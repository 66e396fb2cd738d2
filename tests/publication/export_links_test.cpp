// Every export road into a project's export folder that holds links, as a
// project someone sent may: the chapter text under the page's names, the six
// folder formats and the bundles the page downloads. A link at a name an
// export uses is replaced, never written through; an export folder that is
// not a folder is named as such; a download sends the file it offered or
// nothing; and an export killed mid-way leaves nothing after the next export
// or the next load of the project.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/browser_downloads.hpp"
#include "projects/workspace_load.hpp"
#include "publication/digital_export.hpp"
#include "publication_fixture.hpp"
#include "support/child_role.hpp"
#include "support/dying_rename.hpp"

namespace talmosk::testing {
namespace export_links_test {

namespace fs = std::filesystem;
using core::Json;

constexpr const char* kBook = "the-harbour-book";

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

class ExportLinks : public PublicationProjectTest {
 protected:
  void SetUp() override {
    PublicationProjectTest::SetUp();
    fs::create_directories(exports_);
    fs::create_directories(outside_);
  }

  Json export_chapters(const std::string& default_name) {
    const Json chapters = Json::parse(R"([{"title": "Chapter 1", "original": "o1", "translated": "t1"},
                                          {"title": "Chapter 2", "original": "o2", "translated": "t2"}])");
    return ok("export_chapters", {{"chapters", chapters},
                                  {"options", {{"mode", "translated"}, {"defaultFileName", default_name}}},
                                  {"projectPath", path_}});
  }
  Json export_book(const std::string& destination) {
    return ok("export_digital_publication_command",
              {{"projectPath", path_}, {"destinationId", destination}, {"languageTo", "Burmese"}});
  }

  // A link at `name` in the export folder to a file outside: an existing
  // one, or (`dangling`) one that is not there.
  fs::path plant_link(const std::string& name, bool dangling) {
    const fs::path victim = outside_ / ("victim-" + std::to_string(victims_++) + ".txt");
    if (!dangling) write_file(victim, "outside");
    fs::create_symlink(victim, exports_ / name);
    planted_.push_back({exports_ / name, victim, dangling});
    return victim;
  }
  // Every planted name now holds a file of the export's, and nothing outside changed.
  void expect_nothing_outside_touched(const std::string& label) {
    for (const Planted& link : planted_) {
      EXPECT_FALSE(fs::is_symlink(link.name)) << label << ": " << link.name;
      EXPECT_TRUE(fs::is_regular_file(link.name)) << label << ": " << link.name;
      if (link.dangling) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(link.victim))) << label << ": " << link.victim;
      } else {
        EXPECT_EQ(read_file(link.victim), "outside") << label << ": " << link.victim;
      }
    }
    planted_.clear();
  }

  struct Planted {
    fs::path name;
    fs::path victim;
    bool dangling;
  };
  const NoDialogs no_dialogs_;
  ScopedEnv backend_{"TAL_MOSK_BACKEND_EXE", backend_path()};
  fs::path exports_ = project_ / "exports";
  fs::path outside_ = dir_ / "outside";
  std::vector<Planted> planted_;
  int victims_ = 0;
};

TEST_F(ExportLinks, NoExportRoadWritesThroughALinkInTheExportFolder) {
  // A road without a destination is the chapter text, under its one name.
  struct Road {
    const char* label;
    std::vector<std::string> names;  // the names this road writes, a link planted at each
    std::string destination;
  };
  const std::string book = kBook;
  const std::vector<Road> roads{
      {"chapters, the Export all name", {"x.txt"}, ""},
      {"chapters, the page's default name", {"Chapter 1 to Chapter 2 - translated.txt"}, ""},
      {"epub", {book + ".epub"}, "export-epub-local"},
      {"docx", {book + ".docx"}, "export-docx-local"},
      {"fpub", {book + ".fpub"}, "export-fpub-local"},
      {"reader json", {book + ".reader.json"}, "export-reader-json-local"},
      {"site and its bundle", {"index.html", "001-chapter-1.html", book + "-html.zip"}, "static-site-export"},
      {"markdown and its bundle", {"001-chapter-1.md", book + "-markdown.zip"}, "export-markdown-local"},
  };
  for (const Road& road : roads) {
    for (const bool dangling : {false, true}) {
      const std::string label = std::string(road.label) + (dangling ? ", dangling links" : ", links to files");
      fs::remove_all(exports_);
      fs::create_directories(exports_);
      for (const std::string& name : road.names) plant_link(name, dangling);
      const Json reply = road.destination.empty() ? export_chapters(road.names[0]) : export_book(road.destination);
      ASSERT_EQ(reply["success"], true) << label << ": " << reply.dump();
      expect_nothing_outside_touched(label);

      // A link swapped in after the offer is not followed by the download.
      const std::string url = reply["download"]["url"];
      const auto offer = platform::take_browser_download(url.substr(platform::kBrowserDownloadPrefix.size()));
      ASSERT_TRUE(offer) << label;
      fs::remove(offer->file);
      fs::create_symlink(outside_ / "victim-0.txt", offer->file);
      EXPECT_EQ(platform::open_offered_file(*offer), -1) << label;
    }
  }
}

// An export folder that leads out of the project is refused by the path
// guard; one that is a file or a link to nothing is named for what it is.
TEST_F(ExportLinks, AnExportFolderThatIsNotAFolderOfTheProjectIsRefusedOnEveryRoad) {
  struct Case {
    const char* label;
    void (*make)(const fs::path& exports, const fs::path& outside);
    std::string error;
  };
  const std::string not_a_folder = "The project's exports entry is not a folder: " + exports_.string() + ".";
  const std::vector<Case> cases{
      {"a file", [](const fs::path& exports, const fs::path&) { write_file(exports, "a file"); }, not_a_folder},
      {"a dangling link",
       [](const fs::path& exports, const fs::path& outside) { fs::create_symlink(outside / "gone", exports); },
       not_a_folder},
      {"a link to a folder outside",
       [](const fs::path& exports, const fs::path& outside) { fs::create_directory_symlink(outside, exports); },
       "relative path escapes project folder"},
  };
  for (const Case& item : cases) {
    fs::remove_all(exports_);
    item.make(exports_, outside_);
    const Json chapters = export_chapters("x.txt");
    EXPECT_EQ(chapters["success"], false) << item.label;
    EXPECT_EQ(chapters["error"], item.error) << item.label;
    EXPECT_EQ(refused("export_digital_publication_command",
                      {{"projectPath", path_}, {"destinationId", "export-epub-local"}, {"languageTo", "Burmese"}}),
              item.error)
        << item.label;
    EXPECT_EQ(names_in(outside_), std::set<std::string>{}) << item.label << ": nothing is written outside";
  }
}

// The book's own files carry its title in its own letters.
TEST_F(ExportLinks, TheBookIsNamedInTheLettersOfItsTitle) {
  const std::vector<std::pair<std::string, std::string>> titles{
      {"\xD0\xA0\xD0\xBE\xD0\xBC\xD0\xB0\xD0\xBD", "\xD1\x80\xD0\xBE\xD0\xBC\xD0\xB0\xD0\xBD.epub"},  // Роман
      {"\xC3\x86r\xC3\xB8 \xC3\x96l", "\xC3\xA6r\xC3\xB8-\xC3\xB6l.epub"},                          // Ærø Öl
      {kBurmeseTitle,
       "\xE1\x80\xA1\xE1\x80\x81\xE1\x80\x94\xE1\x80\xBA\xE1\x80\xB8-\xE1\x81\x87.epub"},
      {"\xE0\xB8\x99\xE0\xB8\xB4\xE0\xB8\xA2\xE0\xB8\xB2\xE0\xB8\xA2",  // นิยาย
       "\xE0\xB8\x99\xE0\xB8\xB4\xE0\xB8\xA2\xE0\xB8\xB2\xE0\xB8\xA2.epub"},
  };
  for (const auto& [title, file_name] : titles) {
    write_file(project_ / "project.json",
               Json{{"id", "pub-project"}, {"title", title}, {"language_to", "Burmese"}}.dump());
    const Json reply = export_book("export-epub-local");
    ASSERT_EQ(reply["success"], true) << reply.dump();
    EXPECT_EQ(fs::path(reply["primaryPath"].get<std::string>()).filename(), fs::path(file_name)) << title;
    EXPECT_EQ(reply["download"]["fileName"], file_name) << title;
  }
}

const ChildRole kDyingBookExport{"dying-book-export", [](const std::vector<std::string>& args) {
  const DyingRename seam;
  const project_host::ScopedProjectFileSeam scoped(seam);
  (void)publication::export_digital_publication({{"projectPath", args.at(0)},
                                                 {"destinationId", "export-epub-local"},
                                                 {"outputDir", args.at(1)},
                                                 {"languageTo", "Burmese"}});
  return 0;
}};

// An EPUB export killed just before its book is put in place leaves its
// staging file; the next export of the project, or its next load, removes it
// (and the archive temporaries older studios left), and the book written
// before stays whole.
TEST_F(ExportLinks, AKilledExportLeavesNothingAfterTheNextExportOrLoad) {
  const Json first = export_book("export-epub-local");
  ASSERT_EQ(first["success"], true) << first.dump();
  const std::string book = std::string(kBook) + ".epub";
  const std::string old_bytes = read_file(exports_ / book);
  for (const bool by_load : {false, true}) {
    const auto child = start_child_role("dying-book-export", {path_, exports_.string()});
    ASSERT_EQ(child->wait_signal(), SIGKILL);
    ASSERT_EQ(names_in(exports_).size(), 2u) << "the book's staging file is left";
    write_file(exports_ / (book + ".Xy12Ab"), "an older studio's archive temporary");

    if (by_load) {
      ASSERT_TRUE(projects::read_project_workspace(path_, std::nullopt));
    } else {
      const Json next = export_book("export-docx-local");
      ASSERT_EQ(next["success"], true) << next.dump();
      fs::remove(exports_ / (std::string(kBook) + ".docx"));
    }
    EXPECT_EQ(names_in(exports_), std::set<std::string>{book}) << (by_load ? "after the load" : "after the export");
    EXPECT_EQ(read_file(exports_ / book), old_bytes);
  }
}

}  // namespace export_links_test
}  // namespace talmosk::testing
