// The sidecar's chapter storage methods against real project folders: the
// storage report, the migration (and its rebuild of a broken split store),
// content-store saves, variant repair, and the refusals that keep data and
// paths safe. Everything written is read back through the host's readers.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "chapters/chapter_storage_fixture.hpp"
#include "chapters/chapter_storage_methods.hpp"
#include "chapters/chapter_store_writer.hpp"
#include "core/clock.hpp"
#include "core/hash.hpp"

namespace talmosk::testing {
namespace chapter_storage_method_test {

using core::Json;

class ChapterStorageMethods : public ChapterStorageTest {
 protected:
  void SetUp() override {
    ChapterStorageTest::SetUp();
    put_json("project.json", Json{{"name", "Book"}, {"language_from", "en"}, {"language_to", "my"}});
    put_json("chapters.json", v1_chapters());
  }
  Json migrate() { return ok("migrate_chapter_storage"); }
  // The members the host's rows carry for a chapter, from either store.
  static Json essentials(const Json& rows) {
    Json picked = Json::array();
    for (const Json& row : rows) {
      Json item = Json::object();
      for (const char* key : {"id", "title", "original", "translated", "created_at", "bookId", "arcId", "volumeId"}) {
        if (row.contains(key) && !row[key].is_null()) item[key] = row[key];
      }
      picked.push_back(item);
    }
    return picked;
  }
};

TEST_F(ChapterStorageMethods, AV1ProjectMigratesAndLoadsBackTheSame) {
  const Json before = essentials(loaded());
  Json info = ok("get_chapter_storage_info");
  EXPECT_EQ(info, (Json{{"ok", true}, {"format", "v1"}, {"needsRecovery", false}, {"chapterCount", 3}}));

  const Json result = migrate();
  EXPECT_EQ(result.at("ok"), true);
  EXPECT_EQ(result.at("migrated"), true);
  EXPECT_EQ(result.at("recovered"), false);
  EXPECT_EQ(result.at("chapterCount"), 3);
  const std::string stamp = result.at("chaptersStorageMigratedAt").get<std::string>();
  EXPECT_FALSE(stamp.empty());

  ASSERT_TRUE(exists("chapters/index.json"));
  EXPECT_EQ(essentials(loaded()), before);
  EXPECT_EQ(get("chapters/content/c 2/source.md"), "Zwei");
  EXPECT_FALSE(exists("chapters/content/c 2/translated.md"));  // no text, no file: hasTranslated false
  const Json listed = catalog();
  EXPECT_EQ(listed[1].at("hasSource"), true);
  EXPECT_EQ(listed[1].at("hasTranslated"), false);

  // The marker joins project.json's own members; chapters.json stays as the legacy copy.
  const Json project = Json::parse(get("project.json"));
  EXPECT_EQ(project.at("chaptersStorageMigratedAt"), stamp);
  EXPECT_EQ(project.at("name"), "Book");
  EXPECT_EQ(Json::parse(get("chapters.json")), v1_chapters());
  // Members the readers do not hand out are kept in the index entry.
  EXPECT_EQ(Json::parse(get("chapters/index.json"))[0].at("status"), "draft");

  info = ok("get_chapter_storage_info");
  EXPECT_EQ(info, (Json{{"ok", true}, {"format", "v2"}, {"needsRecovery", false}, {"chapterCount", 3},
                        {"chaptersStorageMigratedAt", stamp}}));
  const Json again = migrate();
  EXPECT_EQ(again.at("migrated"), false);
  EXPECT_EQ(again.at("format"), "v2");
}

TEST_F(ChapterStorageMethods, AMigrationThatCannotKeepEveryChapterWritesNothing) {
  struct Case {
    const char* name;
    std::string chapters_json;  // empty: the file is removed
    const char* project_json;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"unsafe id", R"([{"id":"c1"},{"id":"../x"}])", "{}", "chapters.json[1] has an unsafe id: ../x"},
      {"slash in id", R"([{"id":"a/b"}])", "{}", "chapters.json[0] has an unsafe id: a/b"},
      {"repeated id", R"([{"id":"c1"},{"id":"c1"}])", "{}", "chapters.json[1] repeats the chapter id: c1"},
      {"row without id", R"([{"title":"t"}])", "{}", "chapters.json[0] has no text id."},
      {"broken chapters.json", "[{", "{}", "chapters.json cannot be read: chapters.json is not valid JSON (line 1, column 3)."},
      {"project.json not an object", "[]", "[]", "project.json is not a JSON object."},
  };
  for (const Case& row : cases) {
    put("chapters.json", row.chapters_json);
    put("project.json", row.project_json);
    const std::string error = refused("migrate_chapter_storage");
    EXPECT_TRUE(error.starts_with(row.error)) << row.name << ": " << error;
    EXPECT_FALSE(exists("chapters/index.json")) << row.name;
    EXPECT_FALSE(exists("chapters/content")) << row.name;
  }
  std::filesystem::remove(project_ / "project.json");
  put("chapters.json", "[]");
  EXPECT_EQ(refused("migrate_chapter_storage"), "project.json not found");
}

TEST_F(ChapterStorageMethods, EveryMethodRefusesAProjectPathItCannotUse) {
  const std::string missing = (project_ / "nowhere").string();
  for (const char* method : {"get_chapter_storage_info", "migrate_chapter_storage", "save_chapter_content_store",
                             "repair_chapter_variants_from_legacy", "assign_chapters_to_book",
                             "assign_chapters_to_volume"}) {
    const Json base = {{"chapters", Json::array()}, {"chapterIds", Json::array()}, {"bookId", "b"}};
    auto with = [&](const Json& path) {
      Json payload = base;
      payload["projectPath"] = path;
      return payload;
    };
    EXPECT_EQ(refused(method, with("relative/book")), "project path is not absolute") << method;
    EXPECT_EQ(refused(method, with("  ")), "projectPath is required.") << method;
    EXPECT_EQ(refused(method, with(7)), "projectPath is required.") << method;
    EXPECT_EQ(refused(method, with(missing)), "Project folder not found: " + missing) << method;
  }
}

TEST_F(ChapterStorageMethods, ABrokenSplitStoreIsRebuiltWithoutLosingNewerText) {
  migrate();
  // After the migration: c1's translation was edited, and a chapter c4 was
  // added; then the index got corrupted.
  put("chapters/content/c1/translated.md", "ပထမ (edited)");
  put("chapters/content/c4/source.md", "Four");
  put("chapters/index.json", "{broken");
  const Json info = ok("get_chapter_storage_info");
  EXPECT_EQ(info.at("format"), "v2");
  EXPECT_EQ(info.at("needsRecovery"), true);
  EXPECT_TRUE(info.at("recoveryReason").get<std::string>().starts_with("chapters/index.json cannot be read: "));

  const Json result = migrate();
  EXPECT_EQ(result.at("recovered"), true);
  EXPECT_EQ(result.at("chapterCount"), 4);
  const Json rows = loaded();
  ASSERT_EQ(rows.size(), 4U);
  EXPECT_EQ(rows[0].at("translated"), "ပထမ (edited)");
  EXPECT_EQ(rows[0].at("volumeId"), "v1");
  EXPECT_EQ(rows[2].at("original"), "สาม");
  EXPECT_EQ(rows[3].at("id"), "c4");
  EXPECT_EQ(rows[3].at("title"), "Untitled chapter");
  EXPECT_EQ(rows[3].at("original"), "Four");
  EXPECT_EQ(backups_of("chapters/index.json"), 1);  // the broken index is kept aside
}

// An earlier migration wrote c1's body and stopped before its index; the
// project was then edited as v1. The legacy text is the newer one.
TEST_F(ChapterStorageMethods, AFirstMigrationKeepsTheLegacyTextAndBacksUpALeftoverBody) {
  put("chapters/content/c1/source.md", "Stale source");
  const Json result = migrate();
  EXPECT_EQ(result.at("recovered"), false);
  const Json rows = loaded();
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[0].at("original"), "Source one\n");
  EXPECT_EQ(backups_of("chapters/content/c1/source.md"), 1);
}

TEST_F(ChapterStorageMethods, AMarkerWithoutAnIndexNeedsRecovery) {
  put_json("project.json", Json{{"name", "Book"}, {"chaptersStorageMigratedAt", "1"}});
  const Json info = ok("get_chapter_storage_info");
  EXPECT_EQ(info.at("format"), "v1");
  EXPECT_EQ(info.at("needsRecovery"), true);
  EXPECT_EQ(migrate().at("recovered"), true);
  EXPECT_EQ(loaded().size(), 3U);
}

// A save after the migration: c1 edited, c2 sent as a catalog row (texts
// never loaded), c3 deleted (named so), c4 new.
TEST_F(ChapterStorageMethods, ASaveWritesTextsKeepsCatalogBodiesAndRemovesDroppedChapters) {
  migrate();
  const Json chapters = Json::array({
      {{"id", "c1"}, {"title", "One!"}, {"original", "Source one\n"}, {"translated", "new"}, {"bookId", "main"},
       {"created_at", "1700000000001"},
       {"baseEntry", {{"title", "One"}, {"bookId", "main"}, {"arcId", "arc-a"}, {"volumeId", "v1"}}}},
      {{"id", "c 2"}, {"title", "Two"}, {"original", ""}, {"translated", ""}, {"hasSource", true},
       {"hasTranslated", false}, {"bookId", "main"}, {"volumeId", "v2"},
       {"baseEntry", {{"title", "Two"}, {"bookId", "main"}}}},
      {{"id", "c4"}, {"title", "Four"}, {"original", "Vier"}, {"translated", ""}, {"bookId", "main"}},
  });
  const Json result =
      ok("save_chapter_content_store", {{"chapters", chapters}, {"deletedChapterIds", Json::array({"c3"})}});
  EXPECT_EQ(result, (Json{{"ok", true}, {"chapterCount", 3}, {"bodiesWritten", 2}, {"bodiesRemoved", 2}}));

  const Json rows = loaded();
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[0].at("title"), "One!");
  EXPECT_EQ(rows[0].at("translated"), "new");
  EXPECT_FALSE(rows[0].contains("volumeId"));  // the front end's row decides its groups
  EXPECT_EQ(rows[1].at("original"), "Zwei");   // the catalog row kept its body
  EXPECT_EQ(rows[1].at("volumeId"), "v2");
  EXPECT_EQ(rows[2].at("original"), "Vier");
  EXPECT_EQ(Json::parse(get("chapters/index.json"))[0].at("status"), "draft");  // kept from the old entry
  EXPECT_FALSE(exists("chapters/content/c3"));
  EXPECT_EQ(backups_of("chapters/content/c3/source.md") + backups_of("chapters/content/c3/translated.md"), 2);
  EXPECT_EQ(backups_of("chapters/index.json"), 1);

  // A full row whose text is now empty clears that body.
  Json cleared = chapters;
  cleared[0]["translated"] = "";
  ok("save_chapter_content_store", {{"chapters", cleared}});
  EXPECT_FALSE(exists("chapters/content/c1/translated.md"));
  EXPECT_EQ(get("chapters/content/c1/source.md"), "Source one\n");
}

// A save that changes only bodies leaves the index, which grows with the
// book, as it is: no new backup, no new file. A changed entry writes it.
TEST_F(ChapterStorageMethods, ASaveOfChangedBodiesAloneLeavesTheIndexAsItIs) {
  migrate();
  Json chapters = Json::array({
      {{"id", "c1"}, {"title", "One"}, {"original", "Source one\n"}, {"translated", "first"}},
      {{"id", "c 2"}, {"title", "Two"}, {"original", ""}, {"translated", ""}, {"hasSource", true},
       {"hasTranslated", true}},
  });
  ok("save_chapter_content_store", {{"chapters", chapters}, {"deletedChapterIds", Json::array({"c3"})}});
  const int index_backups = backups_of("chapters/index.json");
  const std::string index_text = get("chapters/index.json");
  const std::filesystem::path index_file = project_ / "chapters/index.json";
  const auto marked = std::filesystem::last_write_time(index_file) - std::chrono::hours(1);
  std::filesystem::last_write_time(index_file, marked);  // any rewrite shows

  chapters[0]["translated"] = "second";
  EXPECT_EQ(ok("save_chapter_content_store", {{"chapters", chapters}}),
            (Json{{"ok", true}, {"chapterCount", 2}, {"bodiesWritten", 1}, {"bodiesRemoved", 0}}));
  EXPECT_EQ(get("chapters/content/c1/translated.md"), "second");
  EXPECT_EQ(loaded()[1].at("original"), "Zwei");
  EXPECT_EQ(get("chapters/index.json"), index_text);
  EXPECT_EQ(std::filesystem::last_write_time(index_file), marked);
  EXPECT_EQ(backups_of("chapters/index.json"), index_backups);

  chapters[1]["title"] = "Two!";
  chapters[1]["baseEntry"] = {{"title", "Two"}, {"bookId", "main"}};
  ok("save_chapter_content_store", {{"chapters", chapters}});
  EXPECT_EQ(Json::parse(get("chapters/index.json"))[1].at("title"), "Two!");
  EXPECT_EQ(backups_of("chapters/index.json"), index_backups + 1);
  EXPECT_EQ(loaded()[0].at("translated"), "second");
}

// This process keeps the parsed index between saves while the file is
// provably unchanged. Another process that rewrites it in place (same size,
// modification time put back) or renames a new one over it is seen by the
// next save, which builds on the new entries.
TEST_F(ChapterStorageMethods, ASaveInThisProcessSeesAnIndexAnotherProcessRewrote) {
  // An hour ahead of the file times: every index counts as settled and is kept.
  core::ManualClock clock(std::chrono::system_clock::now() + std::chrono::hours(1));
  core::ScopedClock pinned(clock);
  const auto index_with = [](const char* note) {
    return Json::array({{{"id", "c1"},
                         {"title", "One"},
                         {"note", note},
                         {"content",
                          {{"source", {{"path", "chapters/content/c1/source.md"}}},
                           {"translated", {{"path", "chapters/content/c1/translated.md"}}}}}}});
  };
  const std::filesystem::path index_file = project_ / "chapters/index.json";
  const auto save = [this](const Json& rows) {
    auto saved = chapters::worker::save_chapter_content_store_rows(path_, rows);
    EXPECT_TRUE(saved) << saved.error();
  };
  struct Case {
    const char* name;
    bool renamed;
  };
  for (const Case& row : {Case{"rewritten in place", false}, Case{"renamed over", true}}) {
    SCOPED_TRACE(row.name);
    put("chapters/content/c1/source.md", "One");
    put_json("chapters/index.json", index_with("mine"));
    Json rows = Json::array({{{"id", "c1"}, {"title", "One"}, {"original", ""}, {"translated", ""},
                              {"hasSource", true}, {"hasTranslated", false}}});
    save(rows);  // changes no entry: the index stays, parsed and kept
    save(rows);
    ASSERT_EQ(Json::parse(get("chapters/index.json"))[0].at("note"), "mine");

    const auto modified = std::filesystem::last_write_time(index_file);
    pass_the_file_time_of(index_file);
    if (row.renamed) {
      put_json("chapters/index.staged", index_with("them"));
      std::filesystem::rename(project_ / "chapters/index.staged", index_file);
    } else {
      put_json("chapters/index.json", index_with("them"));
    }
    std::filesystem::last_write_time(index_file, modified);

    rows[0]["title"] = "One!";
    rows[0]["baseEntry"] = {{"title", "One"}};
    save(rows);
    const Json index = Json::parse(get("chapters/index.json"));
    EXPECT_EQ(index[0].at("note"), "them");
    EXPECT_EQ(index[0].at("title"), "One!");
  }
}

// A save tells an unchanged entry without building it. Each row below is
// saved against one previous entry, with no index on disk: the index is
// written only when the entry the row makes differs, and then holds it.
TEST_F(ChapterStorageMethods, AnEntryIsLeftAsItIsExactlyWhenTheRowWouldRebuildItTheSame) {
  const Json previous = {{"id", "c1"},
                         {"title", "One"},
                         {"createdAt", "1"},
                         {"bookId", "b"},
                         {"status", "draft"},
                         {"content", {{"source", {{"path", "chapters/content/c1/source.md"}}},
                                      {"translated", {{"path", "elsewhere/t.md"}}}}}};
  const Json row = {{"id", "c1"},     {"title", "One"},       {"created_at", "1"},      {"bookId", "b"},
                    {"original", ""}, {"translated", ""},     {"hasSource", true},      {"hasTranslated", false}};
  const auto with = [](Json value, const Json& patch) {
    value.merge_patch(patch);
    return value;
  };
  struct Case {
    const char* name;
    Json row;
    Json previous;
    std::optional<Json> written;  // the entry the index is written with, if it is written
  };
  const Json default_translated = {{"path", "chapters/content/c1/translated.md"}};
  const Json read_entry = {{"title", "One"}, {"bookId", "b"}};  // the previous entry's fields, as read
  const std::vector<Case> cases = {
      {"the same row", row, previous, std::nullopt},
      {"a carried member changed", with(row, {{"status", "final"}}), previous,
       with(previous, {{"status", "final"}})},
      {"a carried member stated the same", with(row, {{"status", "draft"}}), previous, std::nullopt},
      {"a title the entry lacks", with(row, {{"baseEntry", {{"title", "Untitled chapter"}, {"bookId", "b"}}}}),
       with(previous, {{"title", nullptr}}), previous},
      {"a title the entry lacks, its entry not read", row, with(previous, {{"title", nullptr}}), std::nullopt},
      {"another title, its entry not read", with(row, {{"title", "Stale"}, {"bookId", "b2"}}), previous,
       std::nullopt},
      {"a new member", with(row, {{"extra", 1}}), previous, with(previous, {{"extra", 1}})},
      {"a group cleared", with(row, {{"bookId", nullptr}, {"baseEntry", read_entry}}), previous,
       with(previous, {{"bookId", nullptr}})},
      {"a null group the entry lacks", with(row, {{"arcId", nullptr}}), previous, std::nullopt},
      {"the title dropped", with(row, {{"title", nullptr}, {"baseEntry", read_entry}}), previous,
       with(previous, {{"title", nullptr}})},
      {"a creation time that is no text falls back", with(row, {{"created_at", 5}, {"createdAt", "1"}}), previous,
       std::nullopt},
      {"created_at wins over createdAt", with(row, {{"created_at", "2"}, {"createdAt", "1"}}), previous,
       with(previous, {{"createdAt", "2"}})},
      {"the row's own content is not read", with(row, {{"content", {{"source", 1}}}}), previous, std::nullopt},
      {"a body location the entry lacks", row, with(previous, {{"content", {{"translated", nullptr}}}}),
       with(previous, {{"content", {{"translated", default_translated}}}})},
      {"a body location swapped for another member", row,
       with(previous, {{"content", {{"translated", nullptr}, {"other", 1}}}}),
       with(previous, {{"content", {{"translated", default_translated}}}})},
      {"a member beside the body locations", row, with(previous, {{"content", {{"notes", 1}}}}), previous},
      {"a body cleared", with(row, {{"hasTranslated", nullptr}}), previous,
       with(previous, {{"content", {{"translated", default_translated}}}})},
      {"a row field the entry carried", row, with(previous, {{"hasSource", true}}), previous},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    std::filesystem::remove_all(project_ / "chapters");
    const Json previous_index = Json::array({item.previous});
    auto commit = chapters::write_split_chapter_store(path_, Json::array({item.row}), &previous_index, {}, {});
    ASSERT_TRUE(commit) << commit.error();
    EXPECT_EQ(commit->chapter_count, 1U);
    if (item.written) {
      ASSERT_TRUE(exists("chapters/index.json"));
      EXPECT_EQ(Json::parse(get("chapters/index.json")), Json::array({*item.written}));
    } else {
      EXPECT_FALSE(exists("chapters/index.json"));
    }
  }
}

// Rows are taken in the order of the index while they keep it; from the
// first row out of that order on, each is matched with its entry by id, and
// the rows before it keep the entries they were given.
TEST_F(ChapterStorageMethods, RowsThatLeaveTheIndexOrderPartWayKeepEveryEntryTheyName) {
  migrate();
  const Json in_place = catalog();
  ASSERT_EQ(in_place.size(), 3U);
  const std::string index_before = get("chapters/index.json");
  const auto counts = [](int written, int removed) {
    return Json{{"ok", true}, {"chapterCount", 3}, {"bodiesWritten", written}, {"bodiesRemoved", removed}};
  };
  const auto ids = [](const Json& rows) {
    std::vector<std::string> found;
    for (const Json& row : rows) found.push_back(row.at("id"));
    return found;
  };
  EXPECT_EQ(ok("save_chapter_content_store", {{"chapters", in_place}}), counts(0, 0));
  EXPECT_EQ(get("chapters/index.json"), index_before);  // every row in place and unchanged

  // Two rows swapped: the index is written in the new order, no body moves.
  EXPECT_EQ(ok("save_chapter_content_store", {{"chapters", Json::array({in_place[0], in_place[2], in_place[1]})}}),
            counts(0, 0));
  Json rows = loaded();
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"c1", "c3", "c 2"}));
  EXPECT_EQ(rows[1].at("original"), "สาม");
  EXPECT_EQ(rows[2].at("original"), "Zwei");
  EXPECT_EQ(Json::parse(get("chapters/index.json"))[0].at("status"), "draft");

  // The last row now a new chapter: the one it took the place of, named as
  // deleted, is dropped with its body, the rows before it keep theirs.
  const Json added = {{"id", "c4"}, {"title", "Four"}, {"original", "Vier"}, {"translated", ""}};
  EXPECT_EQ(ok("save_chapter_content_store", {{"chapters", Json::array({in_place[0], in_place[2], added})},
                                              {"deletedChapterIds", Json::array({"c 2"})}}),
            counts(1, 1));
  rows = loaded();
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"c1", "c3", "c4"}));
  EXPECT_EQ(rows[0].at("original"), "Source one\n");
  EXPECT_EQ(rows[1].at("translated"), "Three");
  EXPECT_EQ(rows[2].at("original"), "Vier");
  EXPECT_FALSE(exists("chapters/content/c 2"));
  EXPECT_EQ(backups_of("chapters/content/c 2/source.md"), 1);
}

TEST_F(ChapterStorageMethods, ASaveRefusesRowsThatCannotBeStoredAndChangesNothing) {
  migrate();
  const std::string index_before = get("chapters/index.json");
  const Json in_place = catalog();  // rows in the order of the index, each leaving its entry as it is
  ASSERT_EQ(in_place.size(), 3U);
  struct Case {
    Json chapters;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Json{{"id", "c1"}}, "chapters must be a JSON array."},
      {Json::array({{{"id", "c1"}}, {{"id", ".."}}}), "chapters[1] has an unsafe id: .."},
      {Json::array({{{"id", "x\\y"}}}), "chapters[0] has an unsafe id: x\\y"},
      {Json::array({{{"id", "c1"}}, {{"id", "c1"}}}), "chapters[1] repeats the chapter id: c1"},
      // The first failing row in list order is the one reported.
      {Json::array({{{"id", "c1"}}, {{"id", "c1"}}, {{"id", ".."}}}), "chapters[1] repeats the chapter id: c1"},
      {Json::array({{{"id", "c1"}}, {{"id", ".."}}, {{"id", "c1"}}}), "chapters[1] has an unsafe id: .."},
      {Json::array({{{"id", "c2"}}, {{"id", "c1"}}, {{"id", "c2"}}, {{"id", "c1"}}, {{"id", "c1"}}}),
       "chapters[2] repeats the chapter id: c2"},
      {Json::array({"c1"}), "chapters[0] has no text id."},
      {Json::array({{{"id", std::string("a\0b", 3)}, {"original", "x"}}}), "relative path escapes project folder"},
      // Rows that keep the index's order, then one that does not.
      {Json::array({in_place[0], in_place[1], in_place[0]}), "chapters[2] repeats the chapter id: c1"},
      {Json::array({in_place[0], in_place[1], in_place[2], in_place[1]}), "chapters[3] repeats the chapter id: c 2"},
      {Json::array({in_place[0], {{"id", ".."}}, in_place[0]}), "chapters[1] has an unsafe id: .."},
      {Json::array({in_place[0], in_place[1], "c3"}), "chapters[2] has no text id."},
      {Json::array({in_place[0], in_place[0], {{"id", ".."}}}), "chapters[1] repeats the chapter id: c1"},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(refused("save_chapter_content_store", {{"chapters", row.chapters}}), row.error) << row.chapters;
    EXPECT_EQ(get("chapters/index.json"), index_before);
  }
}

// A chapter folder that is a link out of the project: the guard stops the
// whole save before any file is replaced.
TEST_F(ChapterStorageMethods, ASaveThroughALinkOutOfTheProjectIsRefused) {
  migrate();
  TempDir outside;
  std::filesystem::create_directory_symlink(outside.path(), project_ / "chapters/content/evil");
  const std::string index_before = get("chapters/index.json");
  const Json chapters = Json::array({{{"id", "evil"}, {"original", "x"}}});
  EXPECT_EQ(refused("save_chapter_content_store", {{"chapters", chapters}}), "relative path escapes project folder");
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
  EXPECT_EQ(get("chapters/index.json"), index_before);
}

// Two clients (tabs) that read the same chapters and then save. A save names
// the stored text each body was edited from, by its hash.
TEST_F(ChapterStorageMethods, TwoStaleClientsNeverWriteBackAnOlderText) {
  migrate();
  const Json read = loaded();  // what both clients hold
  const auto edited_from = [](Json row, const Json& base, std::string_view source) {
    row["original"] = std::string(source);
    row["baseHashes"] = {{"source", core::sha256_hex(base.at("original").get<std::string>())},
                         {"translated", core::sha256_hex(base.at("translated").get<std::string>())}};
    return row;
  };
  const std::string c1 = "chapters/content/c1/source.md";
  const std::string index_before = get("chapters/index.json");

  // A edits chapter one; B, still holding chapter one's old text, edits chapter two.
  EXPECT_EQ(ok("save_chapter_content", {{"chapter", edited_from(read[0], read[0], "A edited chapter one")}}),
            (Json{{"ok", true}, {"chapterCount", 3}, {"bodiesWritten", 1}, {"bodiesRemoved", 0}}));
  ok("save_chapter_content", {{"chapter", edited_from(read[1], read[1], "B edited chapter two")}});
  EXPECT_EQ(get(c1), "A edited chapter one");
  EXPECT_EQ(get("chapters/content/c 2/source.md"), "B edited chapter two");
  EXPECT_EQ(get("chapters/index.json"), index_before);  // bodies alone: no entry changed

  // B saves chapter one from the same base as A did: refused, A's text stays. So does B's
  // whole list carrying its stale chapter one, and B clearing that body.
  Json cleared = read[0];
  cleared["original"] = "";
  cleared["baseHashes"] = {{"source", core::sha256_hex(read[0].at("original").get<std::string>())}};
  const std::vector<std::pair<const char*, Json>> stale = {
      {"save_chapter_content", {{"chapter", edited_from(read[0], read[0], "B edited chapter one")}}},
      {"save_chapter_content_store",
       {{"chapters", Json::array({edited_from(read[0], read[0], "Source one\n"), read[1], read[2]})}}},
      {"save_chapter_content", {{"chapter", cleared}}},
  };
  for (const auto& [method, payload] : stale) {
    EXPECT_EQ(refused(method, payload), "Chapter \"One\" changed elsewhere — reload it; nothing was saved.") << method;
    EXPECT_EQ(get(c1), "A edited chapter one") << method;
    EXPECT_EQ(get("chapters/content/c 2/source.md"), "B edited chapter two") << method;
  }

  // Built on what A stored, B's save goes through; so does a text that is already stored, whatever
  // its base (a client saving again what it wrote), and a row naming no base at all.
  const Json now = loaded();
  EXPECT_EQ(ok("save_chapter_content", {{"chapter", edited_from(now[0], now[0], "B, after reloading")}})
                .at("bodiesWritten"),
            1);
  EXPECT_EQ(ok("save_chapter_content", {{"chapter", edited_from(now[0], now[0], "B, after reloading")}})
                .at("bodiesWritten"),
            0);
  Json unchecked = now[0];
  unchecked["original"] = "no base named";
  ok("save_chapter_content", {{"chapter", unchecked}});
  EXPECT_EQ(get(c1), "no base named");
  EXPECT_FALSE(Json::parse(get("chapters/index.json"))[0].contains("baseHashes"));
}

// Two clients (tabs) that read the same chapter list and then edit it as a
// list: a chapter one adds survives the other's stale list, only the chapters
// a save names as deleted go, and a title is under the same base check as a
// body.
TEST_F(ChapterStorageMethods, TwoClientsListSavesKeepEachOthersChaptersAndTitles) {
  migrate();
  const Json read = catalog();  // what both clients hold
  const auto as_read = [](Json row) {
    Json base = Json::object();
    for (const char* key : {"title", "bookId", "arcId", "volumeId"}) {
      if (row.contains(key)) base[key] = row[key];
    }
    row["baseEntry"] = std::move(base);
    return row;
  };
  const auto list_of = [&](const Json& rows, std::initializer_list<Json> added) {
    Json list = Json::array();
    for (const Json& row : rows) list.push_back(as_read(row));
    for (const Json& row : added) list.push_back(row);
    return list;
  };
  const auto ids = [&] {
    std::vector<std::string> found;
    for (const Json& entry : Json::parse(get("chapters/index.json"))) found.push_back(entry.at("id"));
    return found;
  };
  const Json fresh_a = {{"id", "fa"}, {"title", "Fresh from A"}, {"original", "A's new chapter"}};
  const Json fresh_b = {{"id", "fb"}, {"title", "Fresh from B"}, {"original", "B's new chapter"}};

  ok("save_chapter_content_store", {{"chapters", list_of(read, {fresh_a})}});
  // B's list was read before A's chapter existed: it is kept, not taken for deleted.
  EXPECT_EQ(ok("save_chapter_content_store", {{"chapters", list_of(read, {fresh_b})}}).at("bodiesRemoved"), 0);
  EXPECT_EQ(ids(), (std::vector<std::string>{"c1", "c 2", "c3", "fa", "fb"}));
  EXPECT_EQ(get("chapters/content/fa/source.md"), "A's new chapter");

  // B deletes chapter two by naming it; A's chapter, which B never saw, stays where it stood.
  const Json b_rows = Json::array({read[0], read[2], fresh_b});
  EXPECT_EQ(ok("save_chapter_content_store",
               {{"chapters", list_of(b_rows, {})}, {"deletedChapterIds", Json::array({"c 2"})}})
                .at("chapterCount"),
            4);
  EXPECT_EQ(ids(), (std::vector<std::string>{"c1", "c3", "fa", "fb"}));
  EXPECT_FALSE(exists("chapters/content/c 2/source.md"));
  // A list that names no deletion (an older client's) removes nothing it leaves out.
  ok("save_chapter_content_store", {{"chapters", Json::array({read[0]})}});
  EXPECT_EQ(ids(), (std::vector<std::string>{"c1", "c3", "fa", "fb"}));

  // A renames chapter one. B, from the title it read, renames it too, saves it under the old
  // title, or saves chapter two, which A's list no longer holds: each is refused, nothing written.
  const std::string index_before = [&] {
    Json renamed = as_read(read[0]);
    renamed["title"] = "One by A";
    ok("save_chapter_content", {{"chapter", renamed}});
    return get("chapters/index.json");
  }();
  Json b_renamed = as_read(read[0]);
  b_renamed["title"] = "One by B";
  struct Stale {
    const char* method;
    Json payload;
    std::string chapter;
  };
  const std::vector<Stale> stale = {
      {"save_chapter_content", {{"chapter", b_renamed}}, "One by B"},
      {"save_chapter_content_store", {{"chapters", Json::array({b_renamed, as_read(read[2])})}}, "One by B"},
      {"save_chapter_content", {{"chapter", as_read(read[0])}}, "One"},
      {"save_chapter_content_store", {{"chapters", list_of(Json::array({read[1]}), {})}}, "Two"},
  };
  for (const Stale& row : stale) {
    EXPECT_EQ(refused(row.method, row.payload),
              "Chapter \"" + row.chapter + "\" changed elsewhere — reload it; nothing was saved.")
        << row.method << " " << row.chapter;
    EXPECT_EQ(get("chapters/index.json"), index_before) << row.method;
  }
  EXPECT_FALSE(exists("chapters/content/c 2"));
  // Read again, B's rename goes through; `baseEntry` never reaches the index.
  Json reread = as_read(catalog()[0]);
  reread["title"] = "One by B";
  ok("save_chapter_content", {{"chapter", reread}});
  const Json index = Json::parse(get("chapters/index.json"));
  EXPECT_EQ(index[0].at("title"), "One by B");
  EXPECT_FALSE(index[0].contains("baseEntry"));
}

// A client deletes a chapter from the list it read while another saved that
// chapter since. The deletion names what its sender read (the bodies' hashes
// when it read the texts, else the catalog's flags, and the index fields): a
// chapter changed since is not deleted, and the whole save writes nothing. A
// deletion naming the id alone, as clients did before deletions carried what
// they read, still goes: it states nothing to judge by.
TEST_F(ChapterStorageMethods, AChapterChangedSinceItsDeleterReadItIsNotDeleted) {
  const auto as_read = [](const Json& row) {
    Json base = Json::object();
    for (const char* key : {"title", "bookId", "arcId", "volumeId"}) {
      if (row.contains(key)) base[key] = row[key];
    }
    return base;
  };
  // "c 2" (no translation yet) as the deleter read it: the catalog row alone, or its texts too.
  const auto from_catalog = [&](const Json& read) {
    return Json{{"id", "c 2"}, {"baseEntry", as_read(read)}, {"hasSource", read.at("hasSource")},
                {"hasTranslated", read.at("hasTranslated")}};
  };
  const auto from_texts = [&](const Json& read) {
    return Json{{"id", "c 2"},
                {"baseEntry", as_read(read)},
                {"baseHashes",
                 {{"source", core::sha256_hex(read.at("original").get<std::string>())},
                  {"translated", core::sha256_hex(read.at("translated").get<std::string>())}}}};
  };
  struct Change {
    const char* name;
    std::string message;  // the refusal of a deletion that states what was read; empty when nothing changed
    Json chapter;         // the row another client saves, over "c 2" as read
    bool catalog_shows = true;  // a change the catalog's flags show (a text replaced by another shows only in texts)
  };
  const std::string refusal = "changed elsewhere — reload it; nothing was saved.";
  const std::vector<Change> changes = {
      {"nothing", "", Json()},
      {"a first translation", "Chapter \"Two\" " + refusal, {{"translated", "Saved in the editor."}}},
      {"the source rewritten", "Chapter \"Two\" " + refusal, {{"original", "Zwei, neu"}}, false},
      {"a rename", "Chapter \"Two, renamed\" " + refusal, {{"title", "Two, renamed"}}},
      {"a move to another book", "Chapter \"Two\" " + refusal, {{"bookId", "book-2"}}},
  };
  enum class Form { IdAlone, Catalog, Texts };
  for (const Change& change : changes) {
    for (const Form form : {Form::IdAlone, Form::Catalog, Form::Texts}) {
      if (form == Form::Catalog && !change.catalog_shows) continue;
      const std::string label = std::string(change.name) + " / form " + std::to_string(static_cast<int>(form));
      SCOPED_TRACE(label);
      std::filesystem::remove_all(project_ / "chapters");
      std::filesystem::remove_all(project_ / ".tal-mosk");
      put_json("project.json", Json{{"name", "Book"}, {"language_from", "en"}, {"language_to", "my"}});
      migrate();
      const Json catalog_read = catalog();
      const Json texts_read = loaded();
      if (!change.chapter.is_null()) {
        Json row = catalog_read[1];
        row["baseEntry"] = as_read(catalog_read[1]);
        row.merge_patch(change.chapter);
        if (row.contains("original") && !row.at("original").get<std::string>().empty()) row.erase("hasSource");
        if (row.contains("translated") && !row.at("translated").get<std::string>().empty()) row.erase("hasTranslated");
        ok("save_chapter_content", {{"chapter", row}});
      }
      const std::string index_before = get("chapters/index.json");
      const Json bodies_before = loaded();
      // The deleter's list: chapter one renamed, chapter three as read, "c 2" dropped.
      Json one = catalog_read[0];
      one["baseEntry"] = as_read(one);
      one["title"] = "One, renamed by the deleter";
      Json three = catalog_read[2];
      three["baseEntry"] = as_read(three);
      Json payload = {{"chapters", Json::array({one, three})}};
      if (form == Form::IdAlone) payload["deletedChapterIds"] = Json::array({"c 2"});
      if (form == Form::Catalog) payload["deletedChapters"] = Json::array({from_catalog(catalog_read[1])});
      if (form == Form::Texts) payload["deletedChapters"] = Json::array({from_texts(texts_read[1])});

      if (change.message.empty() || form == Form::IdAlone) {
        const int bodies = exists("chapters/content/c 2/source.md") + exists("chapters/content/c 2/translated.md");
        EXPECT_EQ(ok("save_chapter_content_store", payload).at("bodiesRemoved"), bodies);
        EXPECT_FALSE(exists("chapters/content/c 2"));
        EXPECT_EQ(Json::parse(get("chapters/index.json"))[0].at("title"), "One, renamed by the deleter");
      } else {
        EXPECT_EQ(refused("save_chapter_content_store", payload), change.message);
        EXPECT_EQ(get("chapters/index.json"), index_before);
        EXPECT_EQ(loaded(), bodies_before);
      }
    }
  }
  EXPECT_EQ(refused("save_chapter_content_store", {{"chapters", Json::array()}, {"deletedChapters", Json::array({"c 2"})}}),
            "deletedChapters must be an array of chapter objects with a text id.");
}

// A row for a chapter the store holds changes its title and groups only with
// the `baseEntry` it read them as: a row that read the texts (`baseHashes`)
// but names no entry may carry a title read long before, and the stored one
// stays while its text goes through. A new chapter's row sets its own.
TEST_F(ChapterStorageMethods, ARowWithoutTheEntryItReadKeepsTheStoredTitleAndGroups) {
  migrate();
  const Json read = loaded();
  Json renamed = catalog()[0];
  renamed["baseEntry"] = {{"title", "One"}, {"bookId", "main"}, {"arcId", "arc-a"}, {"volumeId", "v1"}};
  renamed["title"] = "One, renamed elsewhere";
  ok("save_chapter_content", {{"chapter", renamed}});

  Json stale = read[0];
  stale["translated"] = "A newer translation";
  stale["bookId"] = "book-2";
  stale["baseHashes"] = {{"source", core::sha256_hex(read[0].at("original").get<std::string>())},
                         {"translated", core::sha256_hex(read[0].at("translated").get<std::string>())}};
  const Json added = {{"id", "c4"}, {"title", "Four"}, {"original", "Vier"}, {"bookId", "book-2"}};
  for (const char* method : {"save_chapter_content", "save_chapter_content_store"}) {
    SCOPED_TRACE(method);
    const Json payload = std::string_view(method) == "save_chapter_content"
                             ? Json{{"chapter", stale}}
                             : Json{{"chapters", Json::array({stale, read[1], read[2], added})}};
    ok(method, payload);
    const Json entry = Json::parse(get("chapters/index.json"))[0];
    EXPECT_EQ(entry.at("title"), "One, renamed elsewhere");
    EXPECT_EQ(entry.at("bookId"), "main");
    EXPECT_EQ(entry.at("volumeId"), "v1");
    EXPECT_EQ(get("chapters/content/c1/translated.md"), "A newer translation");
    stale["baseHashes"]["translated"] = core::sha256_hex("A newer translation");
  }
  const Json four = Json::parse(get("chapters/index.json"))[3];
  EXPECT_EQ(four.at("title"), "Four");
  EXPECT_EQ(four.at("bookId"), "book-2");
}

// The one-chapter save looks at that chapter alone: a catalog row keeps its
// bodies, a renamed chapter rewrites its entry and no other, and a chapter the
// store does not hold is a list edit it refuses.
TEST_F(ChapterStorageMethods, AOneChapterSaveChangesThatChapterAlone) {
  migrate();
  const Json rows = catalog();
  Json renamed = rows[1];
  renamed["title"] = "Two!";
  renamed["baseEntry"] = {{"title", "Two"}, {"bookId", "main"}};
  ok("save_chapter_content", {{"chapter", renamed}});
  const Json index = Json::parse(get("chapters/index.json"));
  EXPECT_EQ(index[1].at("title"), "Two!");
  EXPECT_EQ(index[0].at("status"), "draft");
  EXPECT_EQ(loaded()[1].at("original"), "Zwei");
  EXPECT_EQ(loaded()[0].at("translated"), "ပထမ");

  struct Case {
    Json chapter;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"id", "c9"}, {"original", "new"}}, "Chapter not found in the chapter store: c9"},
      {{{"id", ".."}}, "chapter has an unsafe id: .."},
      {{{"title", "x"}}, "chapter has no text id."},
      {Json::array({{{"id", "c1"}}}), "chapter must be a chapter object."},
  };
  for (const Case& row : cases) EXPECT_EQ(refused("save_chapter_content", {{"chapter", row.chapter}}), row.error);
  EXPECT_FALSE(exists("chapters/content/c9"));
}

TEST_F(ChapterStorageMethods, ASaveNeedsAMigratedProject) {
  EXPECT_EQ(refused("save_chapter_content_store", {{"chapters", Json::array()}}),
            "This project uses v1 chapter storage; migrate it before saving the chapter content store.");
  EXPECT_EQ(refused("save_chapter_content", {{"chapter", {{"id", "c1"}, {"original", "x"}}}}),
            "This project uses v1 chapter storage; migrate it before saving the chapter content store.");
  // A folder without project.json is no project at all: it is told so, not asked to migrate.
  std::filesystem::remove(project_ / "project.json");
  EXPECT_EQ(refused("save_chapter_content_store", {{"chapters", Json::array()}}),
            "projectPath is not a Tal Mosk Studio project (missing project.json).");
  EXPECT_EQ(refused("save_chapter_content", {{"chapter", {{"id", "c1"}, {"original", "x"}}}}),
            "projectPath is not a Tal Mosk Studio project (missing project.json).");
  EXPECT_FALSE(exists("chapters/index.json"));
}

TEST_F(ChapterStorageMethods, RepairRestoresMissingBodiesFromTheLegacyStoreOnly) {
  migrate();
  std::filesystem::remove(project_ / "chapters/content/c1/translated.md");
  put("chapters/content/c3/source.md", "");           // emptied: restored
  put("chapters/content/c3/translated.md", "Edited");  // holds text: left alone
  const std::string not_utf8 = "Zw\xff\xfei";
  put("chapters/content/c 2/source.md", not_utf8);     // reads empty: restored, old bytes backed up
  const Json result = ok("repair_chapter_variants_from_legacy");
  EXPECT_EQ(result.at("repaired"), (Json::array({{{"id", "c1"}, {"body", "translated"}},
                                                 {{"id", "c 2"}, {"body", "source"}},
                                                 {{"id", "c3"}, {"body", "source"}}})));
  EXPECT_EQ(get("chapters/content/c 2/source.md"), "Zwei");
  ASSERT_EQ(backups_of("chapters/content/c 2/source.md"), 1);
  bool kept = false;
  const auto backups = project_host::list_project_backup_files(path_);
  ASSERT_TRUE(backups);
  for (const auto& backup : *backups) {
    kept = kept || read_file(backup.path) == not_utf8;
  }
  EXPECT_TRUE(kept) << "the replaced bytes are in no backup";
  EXPECT_EQ(backups_of("chapters/content/c1/translated.md"), 0);  // a missing body has nothing to back up
  EXPECT_EQ(result.at("legacyChapterCount"), 3);
  const Json rows = loaded();
  EXPECT_EQ(rows[0].at("translated"), "ပထမ");
  EXPECT_EQ(rows[2].at("original"), "สาม");
  EXPECT_EQ(rows[2].at("translated"), "Edited");
  EXPECT_EQ(ok("repair_chapter_variants_from_legacy").at("repaired"), Json::array());
}

TEST_F(ChapterStorageMethods, RepairNeedsASplitStore) {
  EXPECT_EQ(refused("repair_chapter_variants_from_legacy"),
            "The project has no readable split chapter store to repair.");
}

}  // namespace chapter_storage_method_test
}  // namespace talmosk::testing
