/*
 * Tests the chapter store, which reads a project's chapters either from a split store
 * (chapters/index.json with bodies under chapters/content/<id>/) or from the single file
 * chapters.json with its .bak backup, and the index file decides which. The loaders give full rows
 * with bodies, catalog rows with hasSource and hasTranslated flags and a blank original, rows
 * chosen by id in store order, the same rows as compact JSON text, or rows with only chosen
 * translations. Ids are screened by is_safe_chapter_id, and body paths leading outside the project
 * read as empty. Tests that rewrite the index drop the project read cache before reading again.
 */
#include "project_host/chapters/chapter_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::project_host {
namespace chapter_store_test {

using core::Json;
using testing::TempDir;
using testing::write_file;

// A project folder with the files a test writes into it.
class ChapterStoreTest : public ::testing::Test {
 protected:
  std::string project() const { return project_.path().string(); }
  std::filesystem::path project_path() const { return project_.path(); }
  // Paths are relative to the project folder; put_json stores the document's dump() text.
  void put(std::string_view relative, std::string_view content) const { write_file(project_ / relative, content); }
  void put_json(std::string_view relative, const Json& document) const { put(relative, document.dump()); }

 private:
  TempDir project_;
};

TEST(ChapterIds, SafeIds) {
  // Worked cases: surrounding spaces are allowed, and so is a single dot inside a name, but any
  // "..", a lone ".", a slash or a backslash is refused; blank ids are refused, including one made
  // only of U+3000, while a U+00A0 inside a name is allowed.
  const std::vector<std::pair<std::string, bool>> cases{
      {"ch-1", true},       {" a ", true},         {"a.b", true},         {"..", false},
      {".", false},         {" .. ", false},       {"../x", false},       {"a/b", false},
      {"a\\b", false},      {"a..b", false},       {"   ", false},        {"", false},
      {"\u3000\u3000", false}, {"chapter\u00a0one", true},
  };
  for (const auto& [id, safe] : cases) EXPECT_EQ(is_safe_chapter_id(id), safe) << '"' << id << '"';
}

TEST_F(ChapterStoreTest, TheIndexFileDecidesTheStoreAndItsErrorsAreNotHidden) {
  // Both stores exist here; the index wins, so only its chapter new is read.
  put_json("chapters.json", Json::array({{{"id", "old"}, {"title", "Old"}}}));
  put("chapters/index.json", R"([{"id": "new", "title": "New"}])");
  auto chapters = load_project_chapters(project());
  ASSERT_TRUE(chapters.has_value()) << chapters.error();
  ASSERT_EQ(chapters->size(), 1u);
  EXPECT_EQ((*chapters)[0]["id"], "new");

  TempDir broken;
  write_file(broken / "chapters.json", R"([{"id": "old"}])");
  write_file(broken / "chapters/index.json", "{not json");
  // With a broken index all three loaders return its JSON error and none falls back to
  // chapters.json.
  for (const auto& result : {load_project_chapters(broken.path().string()),
                             load_chapters_catalog(broken.path().string()),
                             load_chapter_rows_by_ids(broken.path().string(), {"old"})}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("chapters/index.json is not valid JSON (")) << result.error();
  }

  TempDir object_index;
  write_file(object_index / "chapters/index.json", "{}");
  // An index holding an object instead of an array reads as no chapters.
  EXPECT_EQ(load_project_chapters(object_index.path().string()), Json::array());
}

TEST_F(ChapterStoreTest, SplitRowsCarryTheEntryFieldsAndKeepVolumeAssignments) {
  // Row rules shown by the expectation below: a non-string title becomes "Untitled chapter" while
  // an empty string stays; createdAt comes back as created_at, "" when absent; bookId, arcId and
  // volumeId are kept unless null; other members such as extra are dropped; entries whose id is
  // refused, not a string or absent are skipped, and a repeated id gives a second row reading the
  // same bodies.
  put_json("chapters/index.json",
           Json::array({
               {{"id", "a"}, {"title", 42}, {"createdAt", "1700"}, {"bookId", nullptr}, {"volumeId", "v1"}},
               {{"id", "b"}, {"title", ""}, {"bookId", 7}, {"arcId", "arc"}, {"volumeId", nullptr}, {"extra", 1}},
               {{"id", "../escape"}},
               {{"id", 5}},
               {{"title", "no id"}},
               {{"id", "a"}, {"title", "Again"}},
           }));
  put("chapters/content/a/source.md", "Source A\n");
  // Bodies are returned byte for byte, with their newline and surrounding spaces.
  put("chapters/content/a/translated.md", "  Translated A  ");

  auto rows = load_project_chapters(project());
  ASSERT_TRUE(rows.has_value()) << rows.error();
  const Json expected = Json::array({
      {{"id", "a"}, {"title", "Untitled chapter"}, {"original", "Source A\n"}, {"translated", "  Translated A  "},
       {"created_at", "1700"}, {"volumeId", "v1"}},
      {{"id", "b"}, {"title", ""}, {"original", ""}, {"translated", ""}, {"created_at", ""}, {"bookId", 7},
       {"arcId", "arc"}},
      {{"id", "a"}, {"title", "Again"}, {"original", "Source A\n"}, {"translated", "  Translated A  "},
       {"created_at", ""}},
  });
  EXPECT_EQ(*rows, expected);

  // The catalog keeps the same rows but blanks original and adds the flags, which full rows never
  // carry.
  auto catalog = load_chapters_catalog(project());
  ASSERT_TRUE(catalog.has_value()) << catalog.error();
  ASSERT_EQ(catalog->size(), 3u);
  EXPECT_EQ((*catalog)[0]["original"], "");
  EXPECT_EQ((*catalog)[0]["hasSource"], true);
  EXPECT_EQ((*catalog)[0]["volumeId"], "v1");
  EXPECT_EQ((*catalog)[1]["hasSource"], false);
  EXPECT_EQ((*catalog)[1]["hasTranslated"], false);
  EXPECT_FALSE((*rows)[0].contains("hasSource"));
}

TEST_F(ChapterStoreTest, UnsafeIdsAreSkippedAndASpacedIdKeepsItsSpacesInItsFolder) {
  Json index = Json::array();
  // Only " spaced " passes the id check, and its folder name keeps the spaces rather than a
  // trimmed form.
  for (const char* id : {"../name", "a/b", "a\\b", "..", ".", "a..b", "   ", " spaced "}) index.push_back({{"id", id}});
  put_json("chapters/index.json", index);
  put("chapters/content/ spaced /source.md", "kept");
  // The second argument picks full rows with bodies (true) or catalog rows (false), as the next
  // test compares.
  auto rows = read_split_chapter_store(project(), true);
  ASSERT_TRUE(rows.has_value()) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0]["id"], " spaced ");
  EXPECT_EQ((*rows)[0]["original"], "kept");
}

TEST_F(ChapterStoreTest, BodyPathsAndWhatTheCatalogReportsOfThem) {
  TempDir outside;
  write_file(outside / "secret.md", "outside text");
  // Per entry: a content.source given as a plain string is ignored and the default path read;
  // invalid UTF-8 reads as empty; an absolute path outside the project reads as empty; a
  // content.translated path is taken relative to the project.
  put_json("chapters/index.json",
           Json::array({
               {{"id", "string-content"}, {"content", {{"source", "elsewhere.md"}}}},
               {{"id", "bad-utf8"}},
               {{"id", "absolute"}, {"content", {{"source", {{"path", (outside / "secret.md").string()}}}}}},
               {{"id", "custom"}, {"content", {{"translated", {{"path", "drafts/custom.md"}}}}}},
               {{"id", "only-source"}},
           }));
  put("chapters/content/string-content/source.md", "default path");
  put("chapters/content/bad-utf8/source.md", "bad \xff\xfe bytes");
  put("drafts/custom.md", "custom translation");
  put("chapters/content/only-source/source.md", "source only");

  auto rows = read_split_chapter_store(project(), true);
  auto catalog = read_split_chapter_store(project(), false);
  ASSERT_TRUE(rows.has_value() && catalog.has_value());
  // The catalog flag can be true while the row's body is empty, as for bad-utf8 and absolute, so
  // hasSource does not mean readable text was returned.
  const std::vector<std::tuple<std::string, std::string, bool, std::string, bool>> expected{
      // original, hasSource, translated, hasTranslated
      {"string-content", "default path", true, "", false},
      {"bad-utf8", "", true, "", false},
      {"absolute", "", true, "", false},
      {"custom", "", false, "custom translation", true},
      {"only-source", "source only", true, "", false},
  };
  for (std::size_t index = 0; index < expected.size(); ++index) {
    const auto& [id, original, has_source, translated, has_translated] = expected[index];
    EXPECT_EQ((*rows)[index]["original"], original) << id;
    EXPECT_EQ((*rows)[index]["translated"], translated) << id;
    EXPECT_EQ((*catalog)[index]["hasSource"], has_source) << id;
    EXPECT_EQ((*catalog)[index]["hasTranslated"], has_translated) << id;
    EXPECT_EQ((*catalog)[index]["original"], "") << id;
  }
}

TEST_F(ChapterStoreTest, ANulInsideABodyPathNeverTestsATruncatedPath) {
  put("chapters/content/a", "a file where the truncated path would point");
  // 29 bytes: the path with a NUL right after chapters/content/a, where a real file sits, so a
  // lookup cut at the NUL would find it; existence, reading and the catalog flag all report
  // nothing.
  const Json content{{"source", {{"path", std::string("chapters/content/a\0/source.md", 29)}}}};
  EXPECT_FALSE(chapter_body_file_exists(project(), "a", &content, ChapterBody::Source));
  EXPECT_EQ(read_chapter_body_file(project(), "a", &content, ChapterBody::Source, true), "");
  put_json("chapters/index.json", Json::array({{{"id", "a"}, {"content", content}}}));
  auto catalog = read_split_chapter_store(project(), false);
  ASSERT_TRUE(catalog.has_value()) << catalog.error();
  EXPECT_EQ((*catalog)[0]["hasSource"], false);
}

TEST_F(ChapterStoreTest, SingleFileStoreFallsBackToItsBackup) {
  // An empty array with no backup reads as the backup's default: an empty object.
  put("chapters.json", "[]");
  auto empty = load_project_chapters(project());
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, Json::object());
  // The lookup by id on the same store gives an empty array, not the object.
  EXPECT_EQ(load_chapter_rows_by_ids(project(), {"a"}), Json::array());

  TempDir broken;
  write_file(broken / "chapters.json", "not json");
  // With chapters.json unreadable, the backup is returned as stored, its custom member kept.
  write_file(broken / "chapters.json.bak", R"([{"id": "a", "custom": true}, {"id": "b"}])");
  auto restored = load_project_chapters(broken.path().string());
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_EQ(*restored, Json::parse(R"([{"id": "a", "custom": true}, {"id": "b"}])"));

  TempDir both_broken;
  write_file(both_broken / "chapters.json", "not json");
  write_file(both_broken / "chapters.json.bak", "also not json");
  auto failed = load_project_chapters(both_broken.path().string());
  ASSERT_FALSE(failed.has_value());
  // When both files fail, the error names the backup.
  EXPECT_TRUE(failed.error().starts_with("chapters.json.bak is not valid JSON (")) << failed.error();
}

TEST_F(ChapterStoreTest, RowsByIdsComeInStoreOrder) {
  // In the single-file store rows come back as stored, bookId included, and the numeric id 3 never
  // matches.
  put_json("chapters.json", Json::array({{{"id", "a"}, {"title", "A"}, {"bookId", "x"}}, {{"id", "b"}}, {{"id", 3}},
                                         {{"id", "c"}}}));
  // Asked for c, a, a, the rows come in store order with a only once.
  EXPECT_EQ(load_chapter_rows_by_ids(project(), {"c", "a", "a"}),
            Json::parse(R"([{"id": "a", "title": "A", "bookId": "x"}, {"id": "c"}])"));
  EXPECT_EQ(load_chapter_rows_by_ids(project(), {}), Json::array());

  TempDir split;
  write_file(split / "chapters/index.json", R"([{"id": "b"}, {"id": "a.."}, {"id": "a"}])");
  write_file(split / "chapters/content/a/source.md", "A text");
  // a.. is asked for but fails the id check, so only b and a come back in index order, a with its
  // body read and no catalog flag.
  auto rows = load_chapter_rows_by_ids(split.path().string(), {"a", "a..", "b"});
  ASSERT_TRUE(rows.has_value()) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0]["id"], "b");
  EXPECT_EQ((*rows)[1]["original"], "A text");
  EXPECT_FALSE((*rows)[1].contains("hasSource"));
}

// The table of a list's ids finds what a walk over the list finds: each
// element whose id is usable and asked for, in list order, once per element.
TEST_F(ChapterStoreTest, PositionsByIdsAreThoseOfAWalkOverTheList) {
  // The list mixes a non-object element, a numeric id, a missing id, blank and empty ids, a
  // refused id and repeated b and a, so the walk below meets every case to skip or repeat.
  const auto list = std::make_shared<const Json>(Json::parse(
      R"([{"id": "b"}, {"id": "a.."}, {"id": "a"}, {"id": 3}, {"title": "no id"}, {"id": "b"}, {"id": " "},
          {"id": "c"}, "x", {"id": "a"}, {"id": ""}])"));
  const std::vector<std::vector<std::string>> asks{
      {}, {"a"}, {"b", "a", "b"}, {"a..", " ", "", "c", "zz"}, {"c", "b", "a"}, {"x", "3"}};
  for (const auto& ask : asks) {
    std::vector<std::pair<std::size_t, std::string>> walked;
    const std::set<std::string> wanted(ask.begin(), ask.end());
    // Reference walk: keep each position whose element is an object with a non-empty string id
    // that passes is_safe_chapter_id and was asked for; a repeated ask does not repeat a position,
    // a repeated element does.
    for (std::size_t at = 0; at < list->size(); ++at) {
      const Json& element = (*list)[at];
      const Json* id = element.is_object() ? core::find_key(element, "id") : nullptr;
      if (id == nullptr || !id->is_string()) continue;
      const std::string& text = id->get_ref<const std::string&>();
      if (!text.empty() && is_safe_chapter_id(text) && wanted.contains(text)) walked.emplace_back(at, text);
    }
    EXPECT_EQ(chapter_positions_by_ids(list, ask), walked) << Json(ask).dump();
  }
  // A JSON object in place of the list gives no positions.
  EXPECT_TRUE(chapter_positions_by_ids(std::make_shared<const Json>(Json::object()), {"a"}).empty());
}

// A rewritten index is read afresh (the studio's writes drop the cached one),
// and the rows found by id are those of the new index.
TEST_F(ChapterStoreTest, RowsByIdsFollowARewrittenIndex) {
  put("chapters/index.json", R"([{"id": "a", "title": "A"}, {"id": "b", "title": "B"}])");
  put("chapters/content/b/source.md", "B text");
  auto before = load_chapter_rows_by_ids(project(), {"b"});
  ASSERT_TRUE(before.has_value()) << before.error();
  ASSERT_EQ(before->size(), 1u);
  EXPECT_EQ((*before)[0]["title"], "B");

  // The rewritten index drops a and lists b twice, so the lookup returns both b rows in index
  // order and nothing for a, while b's body still comes from its unchanged folder.
  put("chapters/index.json", R"([{"id": "b", "title": "B again"}, {"id": "c"}, {"id": "b", "title": "B twice"}])");
  // put writes outside the studio, so the cached index is dropped by hand before reading again.
  invalidate_project_read_cache(project());
  auto after = load_chapter_rows_by_ids(project(), {"b", "a"});
  ASSERT_TRUE(after.has_value()) << after.error();
  ASSERT_EQ(after->size(), 2u);
  EXPECT_EQ((*after)[0]["title"], "B again");
  EXPECT_EQ((*after)[1]["title"], "B twice");
  EXPECT_EQ((*after)[1]["original"], "B text");
}

// The rows written as text are, byte for byte, the rows' JSON value written
// out, whichever store, entries, bodies and requested ids a project has.
TEST_F(ChapterStoreTest, RowsByIdsWrittenAsTextAreTheRowsWrittenOut) {
  TempDir outside;
  write_file(outside / "secret.md", "outside text");
  // Enough chapters besides the odd ones that the bodies are read ahead on
  // helper threads, the odd ones among them.
  Json index = Json::array({
               {{"id", "rich"}, {"title", "R\u00e9cit \"one\""}, {"createdAt", "1700"}, {"arcId", "arc"},
                {"bookId", {{"nested", Json::array({1, 2.5, nullptr})}}}, {"volumeId", 3}},
               {{"id", "nulls"}, {"title", 42}, {"bookId", nullptr}, {"arcId", nullptr}, {"volumeId", nullptr}},
               {{"id", "bad-utf8"}},
               {{"id", "custom"}, {"content", {{"translated", {{"path", "drafts/custom.md"}}}}}},
               {{"id", "escaping"}, {"content", {{"source", {{"path", "../x.md"}}}}}},
               {{"id", "absolute"}, {"content", {{"source", {{"path", (outside / "secret.md").string()}}}}}},
               {{"id", "linked-out"}},
               {{"id", "not-asked"}},
               {{"id", "../unsafe"}},
               {{"id", "rich"}, {"title", "Twice"}},
           });
  // Besides the odd entries (escaped title, nested bookId, null members, invalid UTF-8, a custom
  // translated path, a path climbing out with ../, an absolute path outside, a source symlinked
  // outside, one chapter never asked for, a refused id, a repeated id), the request includes ids
  // with no entry: a, b and missing.
  std::vector<std::string> every{"rich", "nulls", "bad-utf8", "custom", "escaping", "absolute",
                                 "linked-out", "../unsafe", "a", "b", "missing"};
  // Twenty plain chapters are inserted at plain % 7 to interleave with the odd ones and placed in
  // the request at plain % 5 to scramble its order; source bodies grow by 300 bytes per chapter,
  // and every one where plain % 3 is 0 has no translation.
  for (int plain = 0; plain < 20; ++plain) {
    const std::string id = "plain-" + std::to_string(plain);
    index.insert(index.begin() + plain % 7, Json{{"id", id}});
    put("chapters/content/" + id + "/source.md", id + " " + std::string(plain * 300, 's'));
    if (plain % 3 != 0) put("chapters/content/" + id + "/translated.md", id + " translated");
    every.insert(every.begin() + plain % 5, id);
  }
  put_json("chapters/index.json", index);
  std::string controls;
  for (int byte = 1; byte < 0x20; ++byte) controls.push_back(static_cast<char>(byte));
  // Holds quotes, a backslash, a tab, DEL, a four-byte UTF-8 sequence and every control byte from
  // 1 to 31, so each escape the text writer produces is compared against the JSON writer's.
  put("chapters/content/rich/source.md", "line one\n\"quoted\" \\ back\t\x7F \xF0\x9F\x98\x80 " + controls);
  // A 70,000-byte translation plus a newline gives one long body among the short ones.
  put("chapters/content/rich/translated.md", std::string(70'000, 'w') + "\n");
  put("chapters/content/nulls/source.md", "");
  put("chapters/content/bad-utf8/source.md", "bad \xff\xfe bytes");
  put("chapters/content/bad-utf8/translated.md", "good");
  put("drafts/custom.md", "custom translation");
  put("chapters/content/not-asked/source.md", "never read");
  std::filesystem::create_directories(project_path() / "chapters/content/linked-out");
  // The body file is a symbolic link to a file outside the project; the checks after the loop find
  // none of its text.
  std::filesystem::create_symlink(outside / "secret.md", project_path() / "chapters/content/linked-out/source.md");

  TempDir single;
  // A single-file store with a non-ASCII escape and a numeric id, and a split index holding an
  // object, run through the same comparison.
  write_file(single / "chapters.json", R"([{"id": "a", "custom": "\u00e9"}, {"id": "b"}, {"id": 3}])");
  TempDir object_index;
  write_file(object_index / "chapters/index.json", "{}");

  const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
      {project(), every},
      {project(), {"custom"}},
      {project(), {"missing"}},
      {project(), {}},
      {single.path().string(), every},
      {object_index.path().string(), every},
  };
  for (const auto& [folder, ids] : cases) {
    SCOPED_TRACE(folder + " asking " + std::to_string(ids.size()) + " ids");
    const auto rows = load_chapter_rows_by_ids(folder, ids);
    ASSERT_TRUE(rows.has_value()) << rows.error();
    // The text is appended after what is already there, so a caller can write a prefix first.
    std::string text = "{\"chapters\":";
    ASSERT_TRUE(append_chapter_rows_text_by_ids(folder, ids, text).has_value());
    // Must equal the compact JSON of the rows the JSON loader gives for the same folder and ids.
    EXPECT_EQ(text, "{\"chapters\":" + core::to_compact_json(*rows));
  }
  // The whole book holds what the guarded reads give: nothing from outside.
  std::string text;
  ASSERT_TRUE(append_chapter_rows_text_by_ids(project(), every, text).has_value());
  // The absolute path, the climbing path and the symlink contribute nothing, the unasked chapter's
  // body is not read, and the custom relative path is.
  EXPECT_EQ(text.find("outside text"), std::string::npos);
  EXPECT_EQ(text.find("never read"), std::string::npos);
  EXPECT_NE(text.find("custom translation"), std::string::npos);

  TempDir broken;
  write_file(broken / "chapters/index.json", "{not json");
  std::string unused;
  // On a broken index the text writer reports the same error as the JSON loader.
  EXPECT_EQ(append_chapter_rows_text_by_ids(broken.path().string(), {"a"}, unused).error(),
            load_chapter_rows_by_ids(broken.path().string(), {"a"}).error());
}

// A reader of some translations gets the full rows with every other body
// blank, whichever entries and bodies the split store holds.
TEST_F(ChapterStoreTest, TranslationsOfTheChosenChaptersAreThoseOfTheFullRows) {
  TempDir outside;
  write_file(outside / "secret.md", "outside text");
  // Enough chapters that the bodies are read ahead on helper threads.
  Json index = Json::array({
      {{"id", "custom"}, {"title", "C"}, {"bookId", "b2"}, {"content", {{"translated", {{"path", "drafts/custom.md"}}}}}},
      {{"id", "bad-utf8"}},
      {{"id", "absolute"}, {"content", {{"translated", {{"path", (outside / "secret.md").string()}}}}}},
      {{"id", "../unsafe"}},
      {{"id", "linked-out"}},
  });
  // Besides the odd entries (a custom translated path, an invalid UTF-8 translation, an absolute
  // path outside, a refused id, a translation symlinked outside), thirty plain chapters follow;
  // those with n % 4 equal to 0 have no translation.
  for (int n = 0; n < 30; ++n) {
    const std::string id = "plain-" + std::to_string(n);
    index.push_back({{"id", id}, {"title", "Plain " + std::to_string(n)}, {"createdAt", "1700"}});
    put("chapters/content/" + id + "/source.md", "source of " + id);
    if (n % 4 != 0) put("chapters/content/" + id + "/translated.md", "translation of " + id);
  }
  put_json("chapters/index.json", index);
  put("drafts/custom.md", "custom translation");
  put("chapters/content/bad-utf8/translated.md", "bad \xff\xfe bytes");
  std::filesystem::create_directories(project_path() / "chapters/content/linked-out");
  std::filesystem::create_symlink(outside / "secret.md", project_path() / "chapters/content/linked-out/translated.md");

  const auto full = load_project_chapters(project());
  ASSERT_TRUE(full.has_value()) << full.error();
  using Ids = std::set<std::string, std::less<>>;
  // nullopt asks for every translation and an empty set for none; the other sets mix known,
  // unknown and odd ids.
  const std::vector<std::optional<Ids>> cases{
      std::nullopt, Ids{}, Ids{"custom", "plain-3", "plain-29", "missing"}, Ids{"absolute", "linked-out", "bad-utf8"}};
  for (const auto& ids : cases) {
    SCOPED_TRACE(ids ? std::to_string(ids->size()) + " ids" : "every id");
    // The expected rows are the full rows with original always blank and, under a set, translated
    // blank for each row whose id is outside it.
    Json expected = *full;
    for (Json& row : expected) {
      row["original"] = "";
      if (ids && !ids->contains(row["id"].get<std::string>())) row["translated"] = "";
    }
    EXPECT_EQ(load_project_chapters_with_translations(project(), ids ? &*ids : nullptr), expected);
  }
  // Confirms the custom translated path was read, so the comparisons above do not pass on blank
  // text alone.
  EXPECT_EQ((*full)[0]["translated"], "custom translation");

  // The single-file store answers its rows as they stand.
  TempDir single;
  write_file(single / "chapters.json", R"([{"id": "a", "translated": "A", "titleMy": "x"}, {"id": "b"}])");
  const Ids one{"b"};
  // For a single-file store, even with a set, the rows are the stored ones, translated and other
  // members kept.
  EXPECT_EQ(load_project_chapters_with_translations(single.path().string(), &one),
            load_project_chapters(single.path().string()));
}

TEST(ChapterStorageMigration, MarkerAndIndex) {
  struct Case {
    const char* name;
    const char* project_json;  // nullptr: no project.json
    bool index;
    bool migrated;
  };
  // A marker counts when it is a non-empty string, even a single space; an empty string, a number,
  // or a missing or unreadable project.json do not, while an existing index counts without any
  // marker.
  const std::vector<Case> cases{
      {"empty marker", R"({"chaptersStorageMigratedAt": ""})", false, false},
      {"space marker", R"({"chaptersStorageMigratedAt": " "})", false, true},
      {"number marker", R"({"chaptersStorageMigratedAt": 5})", false, false},
      {"no project.json", nullptr, false, false},
      {"unreadable project.json", "{", false, false},
      {"index without marker", "{}", true, true},
  };
  for (const auto& row : cases) {
    TempDir project;
    if (row.project_json != nullptr) write_file(project / "project.json", row.project_json);
    if (row.index) write_file(project / "chapters/index.json", "[]");
    EXPECT_EQ(is_chapter_storage_migrated(project.path().string()), row.migrated) << row.name;
  }
}

TEST_F(ChapterStoreTest, AMarkerWithoutIndexStillReadsTheSingleFile) {
  put("project.json", R"({"chaptersStorageMigratedAt": "1700000000000"})");
  put("chapters.json", R"([{"id": "kept"}])");
  // The marker says migrated, yet with no index the single file is still what is loaded: the index
  // file, not the marker, picks the store.
  EXPECT_TRUE(is_chapter_storage_migrated(project()));
  EXPECT_EQ(load_project_chapters(project()), Json::parse(R"([{"id": "kept"}])"));
}

TEST_F(ChapterStoreTest, StructureAsStoredOrTheDefault) {
  // With no structure file the result is an empty object; a stored file is returned as written,
  // and a broken one gives a default with a single main book.
  EXPECT_EQ(load_chapter_structure(project()), Json::object());
  const Json stored{{"books", Json::array({{{"id", "b1"}, {"title", "One"}, {"displayOrder", 1}}})},
                    {"volumes", Json::array({{{"id", "v1"}, {"bookId", "b1"}, {"title", "V"}, {"displayOrder", 1}}})}};
  TempDir with_structure;
  write_file(with_structure / "chapters/structure.json", stored.dump(2));
  EXPECT_EQ(load_chapter_structure(with_structure.path().string()), stored);

  TempDir broken;
  write_file(broken / "chapters/structure.json", "{broken");
  EXPECT_EQ(load_chapter_structure(broken.path().string()),
            Json::parse(R"({"books": [{"id": "main", "title": "Main", "displayOrder": 1}], "defaultBookId": "main"})"));
}

}  // namespace chapter_store_test
}  // namespace talmosk::project_host
