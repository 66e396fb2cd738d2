/*
 * Checks how load_project_read_scope turns a project folder, or a map of file contents, into the
 * fourteen-key scope the read tools consume, and how ProjectReadScope splits that into a document
 * and a chapter list. Folder tests write into a TempDir and invalidate the project read cache for
 * that path first, since reads are cached per path and a stale entry would hide the files just
 * written. Chapter rows come either from chapters.json or from the split store of
 * chapters/index.json plus chapters/content/<id>/source.md and translated.md. A ScopeChapterTexts
 * limits which rows carry texts, while every row keeps its listing fields and status. Further
 * cases cover sharing of listing rows between scopes, the JSON round trip, which chapters a round
 * of calls can reach, files-map rules and style bible normalisation.
 */
#include "project_read_tools/scope.hpp"

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "project_read_tools/agent_tools.hpp"
#include "project_read_tools/corpus_search.hpp"
#include "project_read_tools/read_tool_tables.hpp"
#include "project_read_tools/style_bible.hpp"
#include "read_tools_fixture.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::project_read_tools {
namespace scope_test {

using core::Json;
using talmosk::testing::TempDir;
using talmosk::testing::write_file;
using namespace testing;

// Invalidates before loading so the scope reflects what the test just wrote, then returns the JSON
// form with the other arguments left at their defaults.
Json folder_scope(const TempDir& project) {
  project_host::invalidate_project_read_cache(project.path().string());
  return load_project_read_scope(project.path().string(), "p-9").to_json();
}

// A broken project.json, a non-string style and a non-object chapter row each fall back on their
// own rather than failing the load: metadata becomes {"name":"Project"}, settingsStyle "custom",
// and "junk" a row of nulls. Keys come out in the Json object's own order. Row fields outside the
// fixed seven, such as createdAt, are dropped, and in this layout hasSource stays false even
// though the row has an original.
TEST(ProjectReadScope, FolderScopeHasTheFourteenKeysAndPerFileDefaults) {
  TempDir project;
  write_file(project / "project.json", "{ not json");
  write_file(project / "settings.json", R"({"style": 5})");
  write_file(project / "revision-memory.md", "# Revision Memory\nold");
  write_file(project / "decision-ledger.json", R"([{"id": "D-1"}])");
  write_file(project / "chapters.json", R"([{"id": "a", "title": "A", "original": "Src", "createdAt": "1"}, "junk"])");
  const Json scope = folder_scope(project);

  std::vector<std::string> keys;
  for (const auto& [key, value] : scope.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"chapters", "characters", "decisionLedger", "metadata", "outline",
                                            "projectId", "projectPath", "projectType", "revisionMemory",
                                            "settingsStyle", "styleBible", "summaries", "terms", "worldBible"}));
  EXPECT_EQ(scope["metadata"], (Json{{"name", "Project"}}));
  EXPECT_EQ(scope["projectType"], "translation");
  EXPECT_EQ(scope["settingsStyle"], "custom");
  EXPECT_EQ(scope["revisionMemory"], "");
  EXPECT_EQ(scope["decisionLedger"], Json::array());
  EXPECT_EQ(scope["chapters"],
            Json::parse(R"([{"id":"a","title":"A","original":"Src","translated":null,"hasSource":false,
                            "hasTranslated":false,"bookId":null},
                           {"id":null,"title":null,"original":null,"translated":null,"hasSource":false,
                            "hasTranslated":false,"bookId":null}])"));
  EXPECT_EQ(scope["styleBible"], normalize_style_bible(Json::object()));
}

// A missing project.json gives an empty metadata object, unlike the {"name":"Project"} an
// unreadable file gets, so absent and broken files are told apart.
TEST(ProjectReadScope, MissingProjectFileReadsAsTheReadersEmptyObject) {
  TempDir project;
  const Json scope = folder_scope(project);
  EXPECT_EQ(scope["metadata"], Json::object());
  EXPECT_EQ(scope["projectType"], "translation");
  EXPECT_EQ(scope["chapters"], Json::array());
}

// A migrated project keeps its texts in body files; the scope must carry
// them, or every tool would see empty chapters.
TEST(ProjectReadScope, SplitStoreScopeCarriesChapterTextsAndFlags) {
  TempDir project;
  // The "../x" entry is expected to vanish from the scope, leaving two rows, since its id cannot
  // name a content folder.
  write_file(project / "chapters/index.json",
             R"([{"id": "ch-1", "title": "ရေ"}, {"id": "ch-2", "title": "Two"}, {"id": "../x", "title": "bad"}])");
  write_file(project / "chapters/content/ch-1/source.md", "မိုးရွာသည်။ Regen fällt.");
  write_file(project / "chapters/content/ch-1/translated.md", "It rains.");
  write_file(project / "chapters/content/ch-2/source.md", "ฝนตก");
  const Json scope = folder_scope(project);

  // In the split layout the flags follow the body files: ch-1 has both, ch-2 only source.md.
  ASSERT_EQ(scope["chapters"].size(), 2u);
  EXPECT_EQ(scope["chapters"][0]["original"], "မိုးရွာသည်။ Regen fällt.");
  EXPECT_EQ(scope["chapters"][0]["translated"], "It rains.");
  EXPECT_EQ(scope["chapters"][0]["hasSource"], true);
  EXPECT_EQ(scope["chapters"][0]["hasTranslated"], true);
  EXPECT_EQ(scope["chapters"][1]["original"], "ฝนตก");
  EXPECT_EQ(scope["chapters"][1]["hasTranslated"], false);

  const ReadToolsBatchInput input = input_over(scope);
  // The listing is tab separated with a 1-based index, and the status reads "translated" when a
  // translation exists and "source_only" when only the source does.
  EXPECT_EQ(execute_consult_read_tool_call(agent_call("list_chapters"), input).text,
            "chapterId\tindex\ttitle\tstatus\nch-1\t1\tရေ\ttranslated\nch-2\t2\tTwo\tsource_only");
  // The lower-case query finds "Regen" inside mixed Burmese and German text, so the texts taken
  // from the body files are searchable.
  EXPECT_EQ(rank_chapter_corpus(ScopeChapters(scope["chapters"]), "regen", 8).chapter_ids,
            std::vector<std::string>{"ch-1"});
  const ReadToolExecution read = execute_consult_read_tool_call(
      agent_call("read_chapter", {{"chapterId", "ch-2"}, {"field", "source"}}), input);
  EXPECT_TRUE(read.ok);
  // read_chapter answers with the multi-chapter heading, then the chapter's title as a heading,
  // then the requested field.
  EXPECT_EQ(read.text, "## Multi-chapter project context\n## Two\nฝนตก");
}

// A turn reads only the chapters it needs; the rest of the book keeps its
// listing and status without its texts, in both layouts, and sees a change
// written through the studio at once.
TEST(ProjectReadScope, ChosenTextsOnlyKeepEveryRowsStatusInBothLayouts) {
  TempDir single;
  write_file(single / "chapters.json", R"([{"id": "a", "title": "A", "original": "Src a", "translated": "Tr a"},
                                           {"id": "b", "title": "B", "original": "Src b"},
                                           {"id": "c", "title": "C", "original": "  "}])");
  TempDir split;
  write_file(split / "chapters/index.json", R"([{"id": "a", "title": "A"}, {"id": "b", "title": "B"},
                                                {"id": "c", "title": "C"}])");
  write_file(split / "chapters/content/a/source.md", "Src a");
  write_file(split / "chapters/content/a/translated.md", "Tr a");
  write_file(split / "chapters/content/b/source.md", "Src b");
  // Row c's original is only blanks in one layout and absent in the other, and both list as
  // "empty".
  const std::string listing = "chapterId\tindex\ttitle\tstatus\na\t1\tA\ttranslated\nb\t2\tB\tsource_only\nc\t3\tC\tempty";
  // Only chapter b's texts are loaded; the other rows keep their ids, titles and flags.
  const ScopeChapterTexts only_b{.only_ids = std::vector<std::string>{"b"}};
  for (const TempDir* project : {&single, &split}) {
    const std::string path = project->path().string();
    project_host::invalidate_project_read_cache(path);
    const Json scope = load_project_read_scope(path, "p", nullptr, only_b).to_json();
    ASSERT_EQ(scope["chapters"].size(), 3u) << path;
    // Row a has null texts yet still lists as "translated" below, so the status comes from the
    // flags, not from the texts carried.
    EXPECT_EQ(scope["chapters"][0]["original"], nullptr) << path;
    EXPECT_EQ(scope["chapters"][0]["translated"], nullptr) << path;
    EXPECT_EQ(scope["chapters"][1]["original"], "Src b") << path;
    EXPECT_EQ(execute_consult_read_tool_call(agent_call("list_chapters"), input_over(scope)).text, listing) << path;
    // An empty id list loads no texts at all, whereas a missing list (std::nullopt) stands for
    // every chapter.
    EXPECT_EQ(load_project_read_scope(path, "p", nullptr, ScopeChapterTexts{.only_ids = std::vector<std::string>{}})
                  .chapters[1]["original"],
              nullptr);
  }

  // A rewrite of chapters.json is a new version of the file; a body written
  // through the studio invalidates the project's reads.
  write_file(single / "chapters.json", R"([{"id": "b", "title": "B2", "original": "New b"}])");
  // No invalidation precedes this load; the rewritten file alone is enough to be read again.
  EXPECT_EQ(load_project_read_scope(single.path().string(), "p", nullptr, only_b).chapters.to_json(),
            Json::parse(R"([{"id":"b","title":"B2","original":"New b","translated":null,"hasSource":false,
                            "hasTranslated":false,"bookId":null}])"));
  write_file(split / "chapters/content/c/translated.md", "Tr c");
  // A body file written straight to disk is only seen after the project's reads are invalidated.
  project_host::invalidate_project_read_cache(split.path().string());
  const ProjectReadScope after = load_project_read_scope(split.path().string(), "p", nullptr, only_b);
  EXPECT_EQ(after.chapters[2]["hasTranslated"], true);
}

// A long book's listing is built once and shared by every turn's scope; a
// read chapter's row with its texts stands beside it, and a write through the
// studio gives the next scope a listing of its own.
TEST(ProjectReadScope, ListingRowsAreSharedUntilTheProjectIsWritten) {
  // Rows without texts are one shared object across scopes that use the same listing, while a row
  // whose texts were read is a separate copy in that scope alone.
  TempDir split;
  write_file(split / "chapters/index.json", R"([{"id": "a", "title": "A"}, {"id": "b", "title": "B"}])");
  write_file(split / "chapters/content/a/source.md", "Src a");
  write_file(split / "chapters/content/b/source.md", "Src b");
  const std::string path = split.path().string();
  project_host::invalidate_project_read_cache(path);
  const ScopeChapterTexts only_b{.only_ids = std::vector<std::string>{"b"}};
  const ProjectReadScope first = load_project_read_scope(path, "p", nullptr, only_b);
  const ProjectReadScope second =
      load_project_read_scope(path, "p", nullptr, ScopeChapterTexts{.only_ids = std::vector<std::string>{}});
  // Both scopes point at the same row a, not equal copies.
  EXPECT_EQ(&first.chapters[0], &second.chapters[0]);
  EXPECT_EQ(first.chapters[1]["original"], "Src b");
  EXPECT_EQ(second.chapters[1]["original"], nullptr);

  write_file(split / "chapters/content/b/translated.md", "Tr b");
  project_host::invalidate_project_read_cache(path);
  const ProjectReadScope after = load_project_read_scope(path, "p", nullptr, only_b);
  EXPECT_NE(&after.chapters[0], &first.chapters[0]);
  EXPECT_EQ(after.chapters[1]["translated"], "Tr b");
  EXPECT_EQ(after.chapters[1]["hasTranslated"], true);
  // In the split layout a chosen row whose translated.md is missing reads "", not null; the
  // earlier scope keeps that value after the file appears.
  EXPECT_EQ(first.chapters[1]["translated"], "");  // an earlier scope keeps what it read
}

// Past the project read cache's window the listing is served again while the
// index is unchanged on disk, and built afresh once it changed.
TEST(ProjectReadScope, ListingRowsFollowTheIndexPastTheCacheWindow) {
  TempDir split;
  write_file(split / "chapters/index.json", R"([{"id": "a", "title": "A"}, {"id": "b", "title": "B"}])");
  const std::string path = split.path().string();
  project_host::invalidate_project_read_cache(path);
  // The clock runs well past the files' times, so their stamps vouch for them.
  core::ManualClock clock(std::chrono::system_clock::now() + std::chrono::seconds(10));
  const core::ScopedClock scoped_clock(clock);
  const ScopeChapterTexts none{.only_ids = std::vector<std::string>{}};
  const ProjectReadScope first = load_project_read_scope(path, "p", nullptr, none);
  // Three windows pass, so the cached read has expired, but the index file's stamp is unchanged
  // and the same rows are handed back.
  clock.advance(project_host::kProjectReadFreshFor * 3);
  const ProjectReadScope renewed = load_project_read_scope(path, "p", nullptr, none);
  EXPECT_EQ(&renewed.chapters[0], &first.chapters[0]);

  write_file(split / "chapters/index.json", R"([{"id": "a", "title": "A, renamed"}, {"id": "b", "title": "B"}])");
  // No invalidation here: only the changed stamp on the index, checked once the window has passed,
  // makes a fresh listing.
  clock.advance(project_host::kProjectReadFreshFor);
  const ProjectReadScope changed = load_project_read_scope(path, "p", nullptr, none);
  EXPECT_NE(&changed.chapters[0], &first.chapters[0]);
  EXPECT_EQ(changed.chapters[0]["title"], "A, renamed");
}

// The JSON form (the worker's) splits into document and chapter list and back
// unchanged; chapter rows of any shape are kept as they are.
TEST(ProjectReadScope, JsonFormRoundTrips) {
  // Chapter rows of any shape, even a bare string, are kept as given, and the document holds every
  // other key.
  const Json scope{
      {"projectPath", "/p"}, {"chapters", {{{"id", "a"}, {"extra", 1}}, "junk"}}, {"terms", Json::array()}};
  const ProjectReadScope read = project_read_scope_from_json(scope);
  EXPECT_FALSE(read.document.contains("chapters"));
  ASSERT_EQ(read.chapters.size(), 2u);
  EXPECT_EQ(read.chapters[1], "junk");
  EXPECT_EQ(read.to_json(), scope);
  // A chapters value that is not an array gives an empty chapter list.
  EXPECT_TRUE(project_read_scope_from_json(Json{{"chapters", 3}}).chapters.empty());
}

// Starting from the context ids, each read_chapter call adds its trimmed chapterId, and calls that
// read no chapter text add nothing. Any corpus search or unknown tool turns the answer into
// std::nullopt, meaning every chapter's texts, even if other calls named single chapters.
TEST(ProjectReadScope, TextsAReadRoundCanReach) {
  struct Row {
    const char* name;
    Json calls;
    std::optional<std::vector<std::string>> expected;
  };
  const std::vector<std::string> context{"ctx"};
  const Row rows[] = {
      {"listing and bibles read no chapter text", Json::parse(R"([{"name":"list_chapters"},{"name":"read_style_section"}])"),
       std::vector<std::string>{"ctx"}},
      {"a chapter read adds its trimmed id", Json::parse(R"([{"name":"read_chapter","args":{"chapterId":" ch-7 "}}])"),
       std::vector<std::string>{"ctx", "ch-7"}},
      {"a corpus search reads every chapter", Json::parse(R"([{"name":"read_chapter","args":{"chapterId":"a"}},
                                                              {"name":"search_corpus","args":{"query":"x"}}])"),
       std::nullopt},
      {"an unknown tool reads every chapter", Json::parse(R"([{"name":"attach_everything"}])"), std::nullopt},
      {"no calls", Json::array(), std::vector<std::string>{"ctx"}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(chapter_texts_for_read_calls(row.calls, context).only_ids, row.expected) << row.name;
  }
}

// A files map is used in place of the disk when it has a chapters entry, so "/nowhere" is never
// read. Project and chapters accept the stem or the .json name, while revision-memory.md must
// match exactly and must be a string, else it reads "". A null project.json gives null metadata
// yet the default project type, and a missing world bible gets empty entries and changeRecords.
TEST(ProjectReadScope, FilesMapRules) {
  struct Row {
    const char* name;
    Json files;
    const char* key;
    Json expected;
  };
  const Row rows[] = {
      {"chapters without .json is used", {{"chapters", {{{"id", "m"}}}}}, "chapters",
       Json::parse(R"([{"id":"m","title":null,"original":null,"translated":null,"hasSource":false,
                        "hasTranslated":false,"bookId":null}])")},
      {"null project document", {{"chapters.json", Json::array()}, {"project.json", nullptr}}, "metadata", nullptr},
      {"null project gives the default type", {{"chapters.json", Json::array()}, {"project.json", nullptr}},
       "projectType", "translation"},
      {"stem names are accepted", {{"chapters", Json::array()}, {"project", {{"projectType", 7}}}}, "projectType", 7},
      {"revision memory by its exact name", {{"chapters", Json::array()}, {"revision-memory.md", "notes"}},
       "revisionMemory", "notes"},
      {"revision memory that is not text", {{"chapters", Json::array()}, {"revision-memory.md", 3}}, "revisionMemory",
       ""},
      {"decision ledger from the map", {{"chapters", Json::array()}, {"decision-ledger", {{{"id", "D"}}}}},
       "decisionLedger", Json::parse(R"([{"id":"D"}])")},
      {"settings style that is a number", {{"chapters", Json::array()}, {"settings.json", {{"style", 1}}}},
       "settingsStyle", "custom"},
      {"missing world bible", {{"chapters", Json::array()}}, "worldBible",
       Json::parse(R"({"entries":[],"changeRecords":[]})")},
  };
  for (const Row& row : rows) {
    const Json scope = load_project_read_scope("/nowhere", "p", &row.files).to_json();
    EXPECT_EQ(scope[row.key], row.expected) << row.name;
  }
}

// Without a chapters entry the map is ignored entirely, so metadata comes from the file on disk.
TEST(ProjectReadScope, FilesMapWithoutChaptersIsIgnored) {
  TempDir project;
  write_file(project / "project.json", R"({"name": "On disk"})");
  const Json files{{"project.json", {{"name", "From map"}}}};
  project_host::invalidate_project_read_cache(project.path().string());
  const ProjectReadScope scope = load_project_read_scope(project.path().string(), "p", &files);
  EXPECT_EQ(scope.document["metadata"]["name"], "On disk");
}

// Every trailing ".json" is stripped from the requested name, and the map is then searched under
// both the stem and the stem plus ".json"; a name found under neither, or a map that is not an
// object, gives the default.
TEST(ProjectReadScope, PickScopeFileStripsEveryTrailingJsonSuffix) {
  const Json files{{"a", 1}, {"b.json", 2}};
  EXPECT_EQ(pick_scope_file(files, "a.json.json", 0), 1);
  EXPECT_EQ(pick_scope_file(files, "b.json", 0), 2);
  EXPECT_EQ(pick_scope_file(files, "c.json", "default"), "default");
  EXPECT_EQ(pick_scope_file(Json::array(), "a.json", 9), 9);
}

// Normalising always yields the twelve template keys and drops any others. An empty doNotRules
// stays empty rather than taking the three default rules, while a text in its place becomes an
// empty list. Rule lists keep only strings, empty ones included; a non-string tone becomes "" but
// a string tone is kept with its spaces. Of the three stored gold samples two come out, a blank or
// missing label becoming "sample".
TEST(StyleBible, NormalisationTable) {
  const Json defaults = default_style_bible_template();
  struct Row {
    const char* name;
    Json stored;
    const char* key;
    Json expected;
  };
  const Row rows[] = {
      {"array document", Json::array(), "doNotRules", defaults["doNotRules"]},
      {"null document", nullptr, "project", ""},
      {"empty doNotRules stays empty", {{"doNotRules", Json::array()}}, "doNotRules", Json::array()},
      {"doNotRules as text", {{"doNotRules", "x"}}, "doNotRules", Json::array()},
      {"rules keep strings only", {{"dialogueRules", {"a", 1, "", {{"k", 1}}}}}, "dialogueRules", Json{"a", ""}},
      {"tone as number", {{"toneRegister", 4}}, "toneRegister", ""},
      {"tone keeps spaces", {{"toneRegister", " soft "}}, "toneRegister", " soft "},
      {"gold samples", {{"goldSamples", {{{"label", " "}, {"text", "T"}}, "bare", Json::object()}}}, "goldSamples",
       Json::parse(R"([{"label":"sample","text":"T"},{"label":"sample","text":""}])")},
  };
  for (const Row& row : rows) {
    const Json normalized = normalize_style_bible(row.stored);
    EXPECT_EQ(normalized.size(), 12u) << row.name;
    EXPECT_EQ(normalized[row.key], row.expected) << row.name;
  }
  EXPECT_EQ(defaults["doNotRules"].size(), 3u);
  EXPECT_FALSE(normalize_style_bible(Json{{"extra", 1}}).contains("extra"));
}

}  // namespace scope_test
}  // namespace talmosk::project_read_tools
