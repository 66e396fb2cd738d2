/*
 * Tests that copy a project folder into a projects folder. Most cases call import_project_into
 * directly against a temporary root_; one case goes through the command router and the default
 * projects root under a private HOME. tree_of takes a snapshot of a folder tree (each file's
 * bytes, each folder, each link's target), which lets the tests show that the source is unchanged
 * and that the copy is exact. reply builds the five-field answer they compare against. The cases
 * cover source checks, destination naming, refused names, stamping, replacement, cleanup after a
 * failed copy, nested paths, and the argument shapes the reader accepts.
 */
#include "projects/project_import.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "support/command_invoke.hpp"
#include "projects/default_projects_root.hpp"
#include "shell/commands/command_args.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::projects {
namespace project_import_test {

namespace fs = std::filesystem;
using talmosk::testing::read_file;
using talmosk::testing::write_file;

// "updated_at" is "1" so that a new stamp can be seen to replace it, and "zeta" lists its keys as
// b then a, so the rewritten text can show that keys are sorted at every depth.
constexpr const char* kManifest = R"({"name": "Dune", "id": "project-1", "updated_at": "1", "zeta": {"b": 1, "a": 2}})";

// Every entry below `root` (links not followed): relative path to its kind
// and content (a file's bytes, a link's target).
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> tree;
  // Directory links are not followed, so a link to a folder is recorded once as a link and its
  // contents are not read a second time.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = it->path().lexically_relative(root).string();
    // The link test comes first because is_directory follows a link and would report a link to a
    // folder as a folder.
    if (it->is_symlink()) tree[relative] = "link:" + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) tree[relative] = "folder";
    else tree[relative] = "file:" + read_file(it->path());
  }
  // std::map keys are relative paths in sorted order, so two trees compare equal regardless of the
  // order in which the iterator visited them.
  return tree;
}

// Absent paths and a missing error are passed as nullptr, and they appear as JSON null in the
// expected reply.
core::Json reply(bool success, core::Json source, core::Json destination, bool copied, core::Json error) {
  return {{"success", success}, {"sourcePath", source}, {"destinationPath", destination}, {"copied", copied},
          {"error", error}};
}

class ProjectImportTest : public ::testing::Test {
 protected:
  talmosk::testing::TempDir dir_;
  // The fixture never creates root_; a refused source must leave it absent, and an import that
  // proceeds creates it.
  fs::path root_ = dir_ / "studio" / "TalMoskProjects";
  fs::path source_ = dir_ / "old" / "dune-project";

  core::Json import(const std::string& source, bool replace = false) {
    return core::Json(import_project_into({source, replace}, root_));
  }
  std::string dest(const std::string& name) const { return (root_ / name).string(); }
  // Nothing but the named projects lies in the projects folder: no staging
  // or set-aside folder is left behind.
  void expect_root_holds(std::set<std::string> names) const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(root_)) found.insert(entry.path().filename().string());
    EXPECT_EQ(found, names);
  }
};

TEST_F(ProjectImportTest, SourceChecksAnswerWithTheirTexts) {
  write_file(dir_ / "nomanifest" / "notes.txt", "x");
  fs::create_directories(dir_ / "dirmanifest" / "project.json");
  write_file(dir_ / "broken" / "project.json", "{ not json");
  const std::string none = (dir_ / "none").string();
  // A source of only whitespace counts as missing, and the reply then carries no sourcePath.
  EXPECT_EQ(import(" \t "), reply(false, nullptr, nullptr, false, "Source project path is required."));
  // The surrounding spaces are trimmed, and the trimmed path is both reported and searched for.
  EXPECT_EQ(import("  " + none + " "), reply(false, none, nullptr, false, "Source folder not found: " + none));
  // A folder without project.json and a folder whose project.json is itself a folder are refused
  // with the same text.
  for (const char* folder : {"nomanifest", "dirmanifest"}) {
    const std::string path = (dir_ / folder).string();
    EXPECT_EQ(import(path),
              reply(false, path, nullptr, false, "Selected folder is not a Studio project (missing project.json)."));
  }
  const core::Json broken = import((dir_ / "broken").string());
  // The parser's own detail follows inside the parentheses, so only the prefix is fixed.
  EXPECT_TRUE(broken["error"].get<std::string>().starts_with("project.json is not valid JSON (")) << broken;
  EXPECT_EQ(broken["destinationPath"], nullptr);
  EXPECT_FALSE(fs::exists(root_));
}

TEST_F(ProjectImportTest, TheDestinationIsNamedAfterTheProjectOrItsFolder) {
  // The manifest's name is used exactly as written, surrounding spaces included; a blank name, a
  // non-string name or a non-object manifest falls back to the source folder's name.
  const struct {
    const char* manifest;
    const char* folder;
  } cases[] = {
      {R"({"name": "Dune"})", "Dune"},
      {R"({"name": " Dune "})", " Dune "},
      {R"({"name": "   "})", "dune-project"},
      {R"({"name": 42})", "dune-project"},
      {R"(["Dune"])", "dune-project"},
  };
  for (const auto& row : cases) {
    write_file(source_ / "project.json", row.manifest);
    // The trailing slash is echoed in sourcePath, yet the fallback name is still dune-project, so
    // the trailing separator does not produce an empty folder name.
    const core::Json answer = import(source_.string() + "/");
    EXPECT_EQ(answer, reply(true, source_.string() + "/", dest(row.folder), true, nullptr)) << row.manifest;
    // Removing each copy keeps the next row from being refused as an existing project.
    fs::remove_all(root_ / row.folder);
  }
}

TEST_F(ProjectImportTest, NamesThatAreNotOneFolderAreRefused) {
  // The last literal holds one backslash inside the JSON string. Each of these names is either a
  // dot name or contains a separator.
  for (const char* name : {"..", ".", "../escape", "a/b", "a\\\\b"}) {
    write_file(source_ / "project.json", std::string(R"({"name": ")") + name + "\"}");
    const core::Json answer = import(source_.string());
    EXPECT_EQ(answer["success"], false) << name;
    EXPECT_EQ(answer["destinationPath"], nullptr) << name;
    EXPECT_TRUE(answer["error"].get<std::string>().ends_with("cannot be used as a folder name.")) << answer;
  }
  // The "../escape" name must not have created a folder outside the projects folder.
  EXPECT_FALSE(fs::exists(dir_ / "studio" / "escape"));
}

TEST_F(ProjectImportTest, ACopyIsExactStampedAndLeavesTheSourceAlone) {
  write_file(source_ / "project.json", kManifest);
  // Tool and backup folders such as .git, node_modules and .tal-mosk are copied like everything
  // else; the copy is expected to equal the source apart from project.json.
  write_file(source_ / ".git" / "HEAD", "ref: refs/heads/main\n");
  write_file(source_ / "node_modules" / "pkg" / "index.js", "module.exports = 1;\n");
  write_file(source_ / ".tal-mosk" / "backups" / "outline.json.1.bak", "{}");
  write_file(source_ / "chapters" / "index.json", "[]");
  write_file(dir_ / "secret.txt", "outside");
  fs::create_symlink("chapters/index.json", source_ / "inner-link");
  // An absolute link that points outside the project is copied as a link with the same target, not
  // as the file it points to.
  fs::create_symlink(dir_ / "secret.txt", source_ / "outer-link");
  const auto before = tree_of(source_);

  EXPECT_EQ(import(source_.string()), reply(true, source_.string(), dest("Dune"), true, nullptr));
  EXPECT_EQ(tree_of(source_), before);
  auto copy = tree_of(root_ / "Dune");
  auto original = before;
  copy.erase("project.json");
  original.erase("project.json");
  EXPECT_EQ(copy, original);
  EXPECT_EQ(copy["outer-link"], "link:" + (dir_ / "secret.txt").string());

  const std::string stamped = read_file(root_ / "Dune" / "project.json");
  const core::Json document = core::parse_json(stamped).value();
  const std::string updated = document["updated_at"];
  // The stamp replaces "1" with a non-empty run of digits only.
  EXPECT_TRUE(!updated.empty() && updated != "1" && updated.find_first_not_of("0123456789") == std::string::npos);
  // The manifest is written back with sorted keys, two-space indentation and a final newline; the
  // other fields keep their values.
  EXPECT_EQ(stamped, "{\n  \"id\": \"project-1\",\n  \"name\": \"Dune\",\n  \"updated_at\": \"" + updated +
                         "\",\n  \"zeta\": {\n    \"a\": 2,\n    \"b\": 1\n  }\n}\n");
  expect_root_holds({"Dune"});
}

// Importing the destination folder onto itself copies nothing, even with replace, and the manifest
// is not restamped.
TEST_F(ProjectImportTest, AProjectAlreadyInPlaceIsLeftAsItIs) {
  write_file(root_ / "Dune" / "project.json", kManifest);
  EXPECT_EQ(import((root_ / "Dune").string(), true), reply(true, dest("Dune"), dest("Dune"), false, nullptr));
  EXPECT_EQ(read_file(root_ / "Dune" / "project.json"), kManifest);
}

TEST_F(ProjectImportTest, AnExistingDestinationIsRefusedOrReplacedWhole) {
  write_file(source_ / "project.json", kManifest);
  write_file(source_ / "new.txt", "new");
  write_file(root_ / "Dune" / "project.json", "{}");
  write_file(root_ / "Dune" / "old.txt", "old");
  // Without replace, an existing folder of that name is refused and left untouched.
  EXPECT_EQ(import(source_.string()),
            reply(false, source_.string(), dest("Dune"), false,
                  "A project named \"Dune\" already exists in your Tal Mosk Studio folder."));
  EXPECT_EQ(read_file(root_ / "Dune" / "old.txt"), "old");

  EXPECT_EQ(import(source_.string(), true), reply(true, source_.string(), dest("Dune"), true, nullptr));
  // With replace, the old folder is swapped out whole rather than merged, so old.txt disappears.
  EXPECT_FALSE(fs::exists(root_ / "Dune" / "old.txt"));
  EXPECT_EQ(read_file(root_ / "Dune" / "new.txt"), "new");
  expect_root_holds({"Dune"});
}

TEST_F(ProjectImportTest, AFailedCopyLeavesNoPartialCopyAndKeepsTheOldProject) {
  write_file(source_ / "project.json", kManifest);
  write_file(source_ / "a.txt", "a");
  // A named pipe makes the copy fail partway through, after a.txt and project.json may already
  // have been copied.
  ASSERT_EQ(::mkfifo((source_ / "pipe").c_str(), 0600), 0);
  const std::string failure = "Could not copy project files: Cannot copy special file: " + (source_ / "pipe").string();
  EXPECT_EQ(import(source_.string()), reply(false, source_.string(), dest("Dune"), false, failure));
  // root_ now exists but is empty, so no partial copy or staging folder survives the failure.
  expect_root_holds({});

  write_file(root_ / "Dune" / "project.json", "{}");
  write_file(root_ / "Dune" / "old.txt", "old");
  const auto old_tree = tree_of(root_ / "Dune");
  EXPECT_EQ(import(source_.string(), true), reply(false, source_.string(), dest("Dune"), false, failure));
  // The replace attempt fails the same way and keeps the old project byte for byte, with nothing
  // set aside beside it.
  EXPECT_EQ(tree_of(root_ / "Dune"), old_tree);
  expect_root_holds({"Dune"});
}

TEST_F(ProjectImportTest, ASourceInsideOrAroundTheDestinationIsRefused) {
  // The source lies inside the project it would replace.
  const fs::path inner = root_ / "Dune" / "drafts" / "book";
  write_file(inner / "project.json", kManifest);
  // The source lies inside the project it would replace. It is refused even with replace, and the
  // source manifest is left unchanged.
  const core::Json inside = import(inner.string(), true);
  EXPECT_EQ(inside, reply(false, inner.string(), dest("Dune"), false,
                          "Source folder lies inside the destination folder: " + dest("Dune")));
  EXPECT_EQ(read_file(inner / "project.json"), kManifest);

  // The source holds the projects folder itself.
  const fs::path outer = dir_ / "studio";
  write_file(outer / "project.json", R"({"name": "Studio"})");
  // dir_/studio contains root_, so the destination would lie inside the source; this is refused
  // and Studio is never created.
  EXPECT_EQ(import(outer.string(), true),
            reply(false, outer.string(), dest("Studio"), false,
                  "Source folder contains the destination folder: " + dest("Studio")));
  EXPECT_FALSE(fs::exists(root_ / "Studio"));
}

TEST(ImportProjectInputTest, TheRecordReaderAcceptsObjectsAndShortArrays) {
  // The reader takes either an object with a required string sourcePath, an optional boolean
  // replaceExisting and any extra fields ignored, or an array of one or two elements read in that
  // order. A null replaceExisting is refused, not treated as false.
  const auto read = [](const char* json) {
    return read_import_project_to_studio_folder_input(core::parse_json(json).value());
  };
  const struct {
    const char* json;
    const char* error;
  } refused[] = {
      {R"({})", "missing field `sourcePath`"},
      {R"({"sourcePath": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"sourcePath": "/a", "replaceExisting": null})", "invalid type: null, expected a boolean"},
      {R"([])", "invalid length 0, expected struct ImportProjectToStudioFolderInput with 2 elements"},
      {R"(["/a", true, 1])", "invalid length 3, expected fewer elements in array"},
      {R"([null])", "invalid type: null, expected a string"},
  };
  for (const auto& row : refused) {
    auto input = read(row.json);
    ASSERT_FALSE(input) << row.json;
    EXPECT_EQ(input.error(), row.error);
  }
  for (const char* json : {R"({"sourcePath": "/a", "other": 1})", R"(["/a"])"}) {
    auto input = read(json);
    ASSERT_TRUE(input) << input.error();
    EXPECT_EQ(input->source_path, "/a");
    EXPECT_FALSE(input->replace_existing);
  }
  EXPECT_TRUE(read(R"(["/a", true])")->replace_existing);
}

TEST(ProjectImportCommandTest, ImportsIntoTheDefaultProjectsFolderThroughTheCommandSurface) {
  talmosk::testing::TempDir dir;
  talmosk::testing::ScopedEnv home("HOME", (dir / "home").string());
  talmosk::testing::ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
  write_file(dir / "old" / "book" / "project.json", kManifest);
  auto db = talmosk::testing::open_test_db();
  shell::CommandContext context{**db};
  shell::InvocationRouter router{context};

  const std::string source = (dir / "old" / "book").string();
  // Command arguments are wrapped under "input".
  auto answer = talmosk::testing::invoke_command(router, "import_project_to_studio_folder",
                                                 {{"input", {{"sourcePath", source}}}});
  ASSERT_TRUE(answer) << answer.error();
  const std::string destination = (default_projects_root() / "Dune").string();
  EXPECT_EQ(*answer, reply(true, source, destination, true, nullptr));
  EXPECT_TRUE(destination.starts_with((dir / "home").string()));
  EXPECT_TRUE(fs::is_regular_file(fs::path(destination) / "project.json"));

  auto refused = talmosk::testing::invoke_command(router, "import_project_to_studio_folder",
                                                  {{"input", {{"sourcePath", source}, {"replaceExisting", nullptr}}}});
  ASSERT_FALSE(refused);
  // Reader errors come back as command errors, prefixed with the argument name and the command
  // name.
  EXPECT_EQ(refused.error(),
            "invalid args `input` for command `import_project_to_studio_folder`: invalid type: null, expected a boolean");
}

}  // namespace project_import_test
}  // namespace talmosk::projects
