// The gold-sample warehouse store: where the file is looked for, how it is
// opened (never created, a key refused, the schema made sure of), and the
// record reads.
#include "db/gold_sample_store.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/unicode.hpp"
#include "db/gold_sample_order.hpp"
#include "db/gold_sample_text_index.hpp"
#include "support/gold_sample_warehouse.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::db {
namespace gold_sample_store_test {

namespace fs = std::filesystem;
using testing::GoldFixtureRecord;
using testing::ScopedEnv;
using testing::TempDir;

// Clears every variable the path rules read, pointing the per-user data
// folder at a temporary folder.
class GoldSampleStoreTest : public ::testing::Test {
 protected:
  // Declared first because members are built in declaration order and data_home_ below joins its
  // path onto this folder.
  TempDir dir_;
  // Each ScopedEnv built with std::nullopt keeps its variable unset while the fixture lives, so a
  // value from the surrounding shell cannot steer the path rules or the key check.
  ScopedEnv db_path_{"GOLD_SAMPLE_DB_PATH", std::nullopt};
  ScopedEnv warehouse_{"TAL_MOSK_GSW_WAREHOUSE_DIR", std::nullopt};
  ScopedEnv key_{"GOLD_SAMPLE_DB_KEY", std::nullopt};
  ScopedEnv data_home_{"XDG_DATA_HOME", (dir_ / "data").string()};
};

// The cases trace the order: a non-blank GOLD_SAMPLE_DB_PATH wins after trimming; otherwise the
// warehouse folder is used, joined with the manifest's string "store" if it has one (an absolute
// one is kept as is) or with gold-samples.db; otherwise the per-user data folder under
// TalMoskStudio.
TEST_F(GoldSampleStoreTest, PathRulesApplyInOrderAndBlankValuesCountAsAbsent) {
  const fs::path folder = dir_ / "warehouse";
  // A numeric "store" is not a file name, so this folder falls back to gold-samples.db; the extra
  // "version" key changes nothing.
  testing::write_file(dir_ / "numeric" / "warehouse.json", R"({"store": 7, "version": "v2"})");
  testing::write_file(dir_ / "named" / "warehouse.json", R"({"store": "other.db"})");
  testing::write_file(dir_ / "absolute" / "warehouse.json",
                      core::Json{{"store", (dir_ / "elsewhere" / "abs.db").string()}}.dump());
  // A manifest that parses but is an array has no "store" key, so the default file name is used
  // rather than the open failing.
  testing::write_file(dir_ / "list" / "warehouse.json", "[1, 2]");
  struct Case {
    std::optional<std::string> db_path;
    std::optional<std::string> warehouse_dir;
    fs::path expected;
  };
  // The first row's path is padded with spaces and a tab and still resolves to a.db. The last row
  // shows an empty path and an ideographic space both count as blank, so trimming is not limited
  // to ASCII whitespace.
  const Case cases[] = {
      {"  " + (dir_ / "a.db").string() + " \t", std::nullopt, dir_ / "a.db"},
      {"   ", (dir_ / "warehouse").string(), folder / "gold-samples.db"},  // no manifest
      {std::nullopt, " " + (dir_ / "numeric").string(), dir_ / "numeric" / "gold-samples.db"},
      {std::nullopt, (dir_ / "named").string(), dir_ / "named" / "other.db"},
      {std::nullopt, (dir_ / "absolute").string(), dir_ / "elsewhere" / "abs.db"},
      {std::nullopt, (dir_ / "list").string(), dir_ / "list" / "gold-samples.db"},
      {"", "\u3000", dir_ / "data" / "TalMoskStudio" / "gold-samples.db"},
  };
  for (const Case& c : cases) {
    // These inner ScopedEnv values override the fixture's for one iteration only; a std::nullopt
    // field leaves that variable unset.
    ScopedEnv path{"GOLD_SAMPLE_DB_PATH", c.db_path};
    ScopedEnv dir{"TAL_MOSK_GSW_WAREHOUSE_DIR", c.warehouse_dir};
    const auto resolved = resolve_gold_sample_db_path();
    ASSERT_TRUE(resolved) << resolved.error();
    // Absent values print as "-" so a failing row can be told apart in the output.
    EXPECT_EQ(*resolved, c.expected) << c.db_path.value_or("-") << " / " << c.warehouse_dir.value_or("-");
  }

  // Without any known data folder, the current directory stands in.
  ScopedEnv no_data{"XDG_DATA_HOME", std::nullopt};
  // With both XDG_DATA_HOME and HOME unset, no data folder can be found and the resolver falls
  // back to a path relative to ".".
  ScopedEnv no_home{"HOME", std::nullopt};
  EXPECT_EQ(resolve_gold_sample_db_path(), fs::path(".") / "TalMoskStudio" / "gold-samples.db");
}

// Unlike the array manifest above, text that does not parse is not skipped: the open fails and
// passes the parser's message through unchanged.
TEST_F(GoldSampleStoreTest, AManifestThatCannotBeParsedFailsTheOpenWithTheParserText) {
  testing::write_file(dir_ / "w" / "warehouse.json", "{store:");
  ScopedEnv dir{"TAL_MOSK_GSW_WAREHOUSE_DIR", (dir_ / "w").string()};
  const auto opened = open_gold_sample_store();
  ASSERT_FALSE(opened);
  // Comparing with core::parse_json's own error on the same text keeps the test independent of the
  // parser's exact wording.
  EXPECT_EQ(opened.error(), core::parse_json("{store:").error());
}

TEST_F(GoldSampleStoreTest, NothingIsCreatedWhereNoWarehouseIs) {
  const fs::path missing = dir_ / "none" / "gold-samples.db";
  ScopedEnv path{"GOLD_SAMPLE_DB_PATH", missing.string()};
  const auto opened = open_gold_sample_store();
  ASSERT_FALSE(opened);
  // The existence check reports the resolved path, before any SQLite open is tried.
  EXPECT_EQ(opened.error(), "Gold sample warehouse database not found at " + missing.string());

  // A file that vanished after the existence check: the open itself refuses
  // to create it.
  const fs::path vanished = dir_ / "vanished.db";
  // Calling the connection open directly skips the existence check, so only the open flags stand
  // between this call and a new file; SQLite's message for a missing file opened without the
  // create flag comes back.
  const auto connection = open_gold_sample_connection(vanished);
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error(), "unable to open database file");
  EXPECT_FALSE(fs::exists(vanished));
  // Neither the file nor the missing parent folder "none" from the first half was made.
  EXPECT_FALSE(fs::exists(missing.parent_path()));
}

// A zero-byte file is a valid SQLite database with no tables, which the store treats as a
// warehouse without records.
TEST_F(GoldSampleStoreTest, AnEmptyFileReadsAsAnEmptyWarehouseAndStaysEmpty) {
  const fs::path file = dir_ / "empty.db";
  testing::write_file(file, "");
  ScopedEnv path{"GOLD_SAMPLE_DB_PATH", file.string()};
  {
    auto store = open_gold_sample_store();
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(store->path, file);
    // An empty file reports schema version 1 even though, as checked after the block, nothing is
    // written to it.
    EXPECT_EQ(read_gold_sample_schema_version(*store), 1);
    auto listed = list_curated_gold_samples(*store, std::nullopt);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_TRUE(listed->empty());
    // A filter with a non-empty query still pages to nothing on the empty file instead of failing
    // on the missing tables.
    auto page = page_curated_gold_samples(*store, {"en-mm-literary", "romance", "", "rain"}, std::nullopt, 5);
    ASSERT_TRUE(page) << page.error();
    EXPECT_TRUE(page->empty());
    // The write must fail because the store's connection is read-only; execute returning a failure
    // is what is checked.
    EXPECT_FALSE(store->connection.execute("CREATE TABLE main.probe (x)")) << "the connection is read-only";
  }
  // The file stays at zero bytes and no rollback journal is left once the store is destroyed at
  // the end of the block, so opening and reading wrote nothing.
  EXPECT_EQ(fs::file_size(file), 0u);
  EXPECT_FALSE(fs::exists(dir_ / "empty.db-journal"));
}

TEST_F(GoldSampleStoreTest, AKeyRefusesEveryOpenAfterTheExistenceCheck) {
  const fs::path file = dir_ / "gold-samples.db";
  testing::write_gold_sample_warehouse(file, testing::generate_gold_fixture_records(2));
  ScopedEnv path{"GOLD_SAMPLE_DB_PATH", file.string()};
  {
    ScopedEnv blank{"GOLD_SAMPLE_DB_KEY", " \t"};
    // A key of only whitespace is trimmed to nothing and does not refuse the open.
    EXPECT_TRUE(open_gold_sample_store()) << "a blank key counts as absent";
  }
  ScopedEnv key{"GOLD_SAMPLE_DB_KEY", "hunter2-secret"};
  const auto refused = open_gold_sample_store();
  ASSERT_FALSE(refused);
  // Any non-blank key is refused with the fixed kGoldSampleKeyRefusal text, even on a readable
  // warehouse.
  EXPECT_EQ(refused.error(), kGoldSampleKeyRefusal);

  // With the key still set, a missing file reports "not found" rather than the refusal, so the
  // existence check runs before the key is looked at.
  ScopedEnv missing{"GOLD_SAMPLE_DB_PATH", (dir_ / "missing.db").string()};
  EXPECT_EQ(open_gold_sample_store().error(), "Gold sample warehouse database not found at " + (dir_ / "missing.db").string());
}

TEST_F(GoldSampleStoreTest, OnlyCuratedRecordsAreReadWithTheirGenresAscending) {
  // Genres are written thriller first; the read below returns them sorted ascending.
  const auto curated = testing::gold_fixture_record("c1", "Rain.", [](GoldFixtureRecord& r) {
    r.genre_ids = {"thriller", "romance"};
    r.source_text = "Rain";
  });
  // This record's genres and source text are left at the fixture's defaults and it belongs to the
  // other pair, so it shows up only in the unfiltered list.
  const auto bare = testing::gold_fixture_record("c2", "Sun.", [](GoldFixtureRecord& r) { r.pair_id = "mm-en-literary"; });
  // A record whose status is "candidate" must be invisible to every read below.
  const auto candidate =
      testing::gold_fixture_record("k1", "Draft.", [](GoldFixtureRecord& r) { r.editorial_status = "candidate"; });
  const fs::path file = dir_ / "gold-samples.db";
  testing::write_gold_sample_warehouse(file, {curated, bare, candidate});
  ScopedEnv path{"GOLD_SAMPLE_DB_PATH", file.string()};
  auto store = open_gold_sample_store();
  ASSERT_TRUE(store) << store.error();

  // The result nests two layers: the outer one fails on a query error, the inner optional is empty
  // when no curated record has the id.
  auto one = get_gold_sample_record(*store, "c1");
  ASSERT_TRUE(one && *one);
  EXPECT_EQ((*one)->genre_ids, (std::vector<std::string>{"romance", "thriller"}));
  // The JSON uses camelCase keys and carries every column, with the genres in their sorted order.
  EXPECT_EQ(gold_sample_record_json(**one),
            (core::Json{{"id", "c1"}, {"pairId", "en-mm-literary"}, {"genreIds", {"romance", "thriller"}},
                        {"kind", "narration"}, {"label", "Sample"}, {"text", "Rain."}, {"sourceText", "Rain"},
                        {"refId", "ref"}, {"rowRef", "row"}, {"licenseNote", ""}, {"editorialStatus", "curated"},
                        {"qualityScore", 5}, {"createdAt", "2026-01-01T00:00:00Z"},
                        {"updatedAt", "2026-01-01T00:00:00Z"}}));
  auto other = get_gold_sample_record(*store, "c2");
  ASSERT_TRUE(other && *other);
  EXPECT_TRUE((*other)->genre_ids.empty());
  // A missing source text is written as JSON null, not as an empty string.
  EXPECT_EQ(gold_sample_record_json(**other).at("sourceText"), nullptr);
  // value() would throw on a query error; an existing but non-curated id reads the same as an
  // unknown one.
  EXPECT_FALSE(get_gold_sample_record(*store, "k1").value().has_value()) << "not curated";
  EXPECT_FALSE(get_gold_sample_record(*store, "nope").value().has_value());

  auto all = list_curated_gold_samples(*store, std::nullopt);
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 2u);
  auto of_pair = list_curated_gold_samples(*store, "en-mm-literary");
  ASSERT_TRUE(of_pair) << of_pair.error();
  ASSERT_EQ(of_pair->size(), 1u);
  // The listed record equals the one fetched by id, so both read paths build records the same way.
  EXPECT_EQ(of_pair->front(), **one);
}

// A sqlite3_trace_v2 callback: for SQLITE_TRACE_STMT it runs as each statement starts, and the
// context pointer is the int counter registered below.
int count_gold_statements(unsigned, void* count, void*, void*) {
  ++*static_cast<int*>(count);
  return 0;
}

TEST_F(GoldSampleStoreTest, AListTakesTwoQueriesHoweverManyRecordsAndNoneOfTheGenresWhenEmpty) {
  const fs::path file = dir_ / "gold-samples.db";
  testing::write_gold_sample_warehouse(file, testing::generate_gold_fixture_records(45));
  ScopedEnv path{"GOLD_SAMPLE_DB_PATH", file.string()};
  auto store = open_gold_sample_store();
  ASSERT_TRUE(store) << store.error();
  int statements = 0;
  // The counter is a local of this test and the store is destroyed before it goes out of scope, so
  // the callback never writes through a dangling pointer.
  sqlite3_trace_v2(store->connection.raw(), SQLITE_TRACE_STMT, count_gold_statements, &statements);
  auto listed = list_curated_gold_samples(*store, std::nullopt);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->size(), 45u);
  // Two statements for 45 records: the genres of all records are fetched in one query rather than
  // one query per record.
  EXPECT_EQ(statements, 2);
  // The generated fixture gives its fourth record exactly the genre romance, which shows genres
  // are joined back to the right record.
  EXPECT_EQ(listed->at(3).genre_ids, std::vector<std::string>{"romance"});

  statements = 0;
  auto empty = list_curated_gold_samples(*store, "xx-yy-literary");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // When the record query returns nothing, the genre query is skipped, leaving a single statement.
  EXPECT_EQ(statements, 1);
}

TEST_F(GoldSampleStoreTest, ANullOutsideSourceTextFailsTheWholeList) {
  const fs::path file = dir_ / "loose.db";
  {
    // A warehouse made by other tooling without the NOT NULL constraints.
    auto connection = Connection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(connection);
    // Row b has a NULL label, the fourth column (index 3 counting from id); both rows have a NULL
    // source_text, the one column allowed to be NULL.
    ASSERT_TRUE(connection->execute_batch(
        "CREATE TABLE gold_sample_records (id TEXT PRIMARY KEY, pair_id TEXT, kind TEXT, label TEXT, text TEXT, "
        "source_text TEXT, ref_id TEXT, row_ref TEXT, license_note TEXT, editorial_status TEXT, quality_score "
        "INTEGER, created_at TEXT, updated_at TEXT);"
        "INSERT INTO gold_sample_records VALUES ('a', 'p', 'narration', 'L', 'T', NULL, 'r', 'w', '', 'curated', 5, "
        "'1', '1');"
        "INSERT INTO gold_sample_records VALUES ('b', 'p', 'narration', NULL, 'T', NULL, 'r', 'w', '', 'curated', 5, "
        "'1', '1');"));
  }
  ScopedEnv path{"GOLD_SAMPLE_DB_PATH", file.string()};
  auto store = open_gold_sample_store();
  ASSERT_TRUE(store) << store.error();
  const auto listed = list_curated_gold_samples(*store, std::nullopt);
  ASSERT_FALSE(listed);
  // One bad row fails the whole list instead of being skipped, and the message names the column by
  // index and name.
  EXPECT_EQ(listed.error(), "Invalid column type Null at index: 3, name: label");
  // Record a alone reads fine, so NULL in source_text is accepted while NULL in label is not.
  EXPECT_TRUE(get_gold_sample_record(*store, "a").value().has_value()) << "a NULL source text is allowed";
}


// Search pages, whether walked in the kept order, through its text index or
// ordered by SQLite, are the plain definition's pages: the curated records of
// the pair, genre and kind whose lower-cased label, a space and lower-cased
// text hold the query, by quality, then the later update, then row, the next
// page just past the cursor's record. Random warehouses with many ties,
// records of other pairs and states, ids out of row order and text beyond
// ASCII (Burmese and Thai without spaces, letters whose lower case is longer,
// Greek capitals whose lower case depends on their neighbours, quotes);
// queries of one and two code points (which the index answers through the
// sequences they begin, or not at all when those are common), across the
// label and the text, of no record; with the warehouse's indexes (SQLite then
// sorts one quality tier at a time) and without them. The index pages test
// more candidates than the page's own connection takes, so the threads that
// share the rest are in play too.
TEST_F(GoldSampleStoreTest, SearchPagesMatchThePlainDefinitionOnRandomWarehouses) {
  const std::vector<std::string> pairs = {"en-mm-literary", "mm-en-literary"};
  const std::vector<std::string> kinds = {"narration", "dialogue", "description"};
  const std::vector<std::string> genres = {"romance", "thriller", "fantasy"};
  // Words appear in several cases, so the matching must lower-case both label and text before
  // searching.
  const std::vector<std::string> words = {"Harbour", "harbour", "Ärger", "ÄRGER",        "snow",
                                           "Straße",  "tide",    "9",     "lantern",      "İz",
                                           "မိုးရွာနေသည်",  "ฝนตกหนัก", "\"Snow\"", "ΣΟΦΙΑ"};
  // Queries are already lower-case because the expected matches below search the lower-cased
  // haystack for the query without lowering it; "none", "q" and the like match nothing.
  const std::vector<std::string> queries = {"harbour", "ärger", "straße", "snow", "9", "harbour 9", "r s",
                                            "tide lantern", "none", "ä", "ss", "e", "q", "i̇z", "ရွာ",
                                            "ตกห", "ีก", "9 9", "ge", "ฝน", "ည်", "\"snow", "σοφια", "σοφία",
                                            "ς"};
  // Draws a uniform index into a non-empty list.
  const auto pick = [](std::mt19937& random, const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  // Seed 1 keeps the warehouse without extra indexes; seeds 2 and 3 add them, so both query plans
  // are compared.
  for (const unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 random(seed);
    const auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(random) < percent; };
    std::vector<std::string> ids;
    // 160 ids r0 to r159 are shuffled so the insertion (row) order differs from the id order.
    for (int n = 0; n < 160; ++n) ids.push_back("r" + std::to_string(n));
    std::shuffle(ids.begin(), ids.end(), random);  // rows in another order than ids
    std::vector<GoldFixtureRecord> records;
    for (const std::string& id : ids) {
      std::string text;
      // One to five words, each followed by a space, so text always ends in a space and words meet
      // across the label and text.
      for (int w = std::uniform_int_distribution<int>(1, 5)(random); w > 0; --w) text += pick(random, words) + " ";
      records.push_back(testing::gold_fixture_record(id, text, [&](GoldFixtureRecord& r) {
        r.pair_id = chance(85) ? pairs[0] : pairs[1];
        r.editorial_status = chance(85) ? "curated" : "candidate";
        r.kind = pick(random, kinds);
        r.label = pick(random, words);
        // Only four qualities and five update stamps among 160 records make many ties, so the
        // final tie-break by row matters.
        r.quality_score = std::uniform_int_distribution<int>(1, 4)(random);
        // All stamps share length and prefix, so comparing them as strings orders them correctly.
        r.updated_at = "2026-01-0" + std::to_string(std::uniform_int_distribution<int>(1, 5)(random));
        for (const std::string& genre : genres) {
          if (chance(35)) r.genre_ids.push_back(genre);
        }
      }));
    }
    const fs::path file = dir_ / ("random-" + std::to_string(seed) + ".db");
    testing::write_gold_sample_warehouse(file, records);
    if (seed != 1) {
      auto writer = Connection::open(file, SQLITE_OPEN_READWRITE);
      ASSERT_TRUE(writer) << writer.error();
      ASSERT_TRUE(writer->execute_batch(
          "CREATE INDEX idx_gsr_pair_status ON gold_sample_records(pair_id, editorial_status);"
          "CREATE INDEX idx_gsr_kind ON gold_sample_records(kind);"
          "CREATE INDEX idx_gsr_quality ON gold_sample_records(quality_score DESC);"
          "CREATE INDEX idx_gsg_genre ON gold_sample_genres(genre_id);"));
    }
    ScopedEnv path{"GOLD_SAMPLE_DB_PATH", file.string()};
    auto store = open_gold_sample_store();
    ASSERT_TRUE(store) << store.error();

    // The file stamp goes into the cache head and the built index, tying the index file to this
    // warehouse file.
    auto stamp = read_gold_file_stamp(file);
    ASSERT_TRUE(stamp) << stamp.error();
    // An index is built at most once per pair for each seed and reused by the later requests of
    // that pair.
    std::map<std::string, std::optional<GoldTextIndex>> indexes;  // of each pair
    for (int request = 0; request < 40; ++request) {
      GoldSampleSearchFilter filter;
      // One request in ten asks for a pair that is not in the warehouse, so every page must be
      // empty.
      filter.pair_id = chance(90) ? pick(random, pairs) : "xx-yy";
      // "horror" and "poem" are never assigned to any record, so these filters also match nothing.
      if (chance(40)) filter.genre_id = chance(90) ? pick(random, genres) : "horror";
      if (chance(40)) filter.kind = chance(90) ? pick(random, kinds) : "poem";
      if (chance(60)) filter.query = pick(random, queries);
      const std::size_t limit = std::uniform_int_distribution<std::size_t>(1, 6)(random);

      // Collected in row order so that stable_sort leaves tied records in row order, which is the
      // last tie-break.
      std::vector<const GoldFixtureRecord*> expected;  // row order, then search order below
      for (const GoldFixtureRecord& record : records) {
        // Label, a space and text are joined, so a query like "r s" can match across the label's
        // end and the text's start.
        const std::string haystack = core::to_lower_full(record.label) + " " + core::to_lower_full(record.text);
        // An empty genre or kind means no filter; an empty query matches everything because find
        // of "" returns 0.
        if (record.editorial_status == "curated" && record.pair_id == filter.pair_id &&
            (filter.genre_id.empty() || std::find(record.genre_ids.begin(), record.genre_ids.end(),
                                                  filter.genre_id) != record.genre_ids.end()) &&
            (filter.kind.empty() || record.kind == filter.kind) && haystack.find(filter.query) != std::string::npos) {
          expected.push_back(&record);
        }
      }
      // Higher quality first, then the later updated_at; records equal in both keep their row
      // order.
      std::stable_sort(expected.begin(), expected.end(), [](const GoldFixtureRecord* a, const GoldFixtureRecord* b) {
        if (a->quality_score != b->quality_score) return a->quality_score > b->quality_score;
        return a->updated_at > b->updated_at;
      });
      // A cursor that is not among the matches yields an empty page; otherwise the page starts
      // just after the cursor's record and holds at most limit ids.
      const auto expected_after = [&](const std::optional<std::string>& cursor) {
        std::vector<std::string> page;
        auto next = expected.begin();
        if (cursor) {
          next = std::find_if(expected.begin(), expected.end(), [&](const auto* r) { return r->id == *cursor; });
          if (next == expected.end()) return page;
          ++next;
        }
        for (; next != expected.end() && page.size() < limit; ++next) page.push_back((*next)->id);
        return page;
      };

      auto order = read_gold_search_order(*store, filter.pair_id);
      ASSERT_TRUE(order) << order.error();
      auto& index = indexes[filter.pair_id];
      if (!index) {
        const fs::path index_file = dir_ / ("random-" + std::to_string(seed) + "-" + filter.pair_id + ".text-index.db");
        // The same head is handed to both the build and the open, so the open can check that the
        // index file belongs to this warehouse, pair and stamp.
        const std::string head = gold_cache_file_head("test index\n", file.string(), filter.pair_id, *stamp);
        auto built = build_gold_text_index_file(*store, *order, index_file, head, *stamp);
        ASSERT_TRUE(built) << built.error();
        // The index is opened with the number of places in the search order.
        auto opened = open_gold_text_index(index_file, head, order->places.size());
        ASSERT_TRUE(opened) << opened.error();
        index.emplace(std::move(*opened));
      }
      // All three paging implementations must agree with each other and with the plain definition
      // for the same cursor.
      const auto pages_agree = [&](const std::optional<std::string>& cursor) {
        auto in_order = page_curated_gold_samples_in_order(*store, *order, filter, cursor, limit);
        auto in_sql = page_curated_gold_samples_in_sql(*store, filter, cursor, limit);
        auto indexed = page_curated_gold_samples_indexed(*store, *order, *index, filter, cursor, limit);
        EXPECT_TRUE(in_order && in_sql && indexed);
        // On a failure an empty page is returned, which ends the paging loop since limit is at
        // least 1.
        if (!in_order || !in_sql || !indexed) return std::vector<std::string>();
        EXPECT_EQ(*in_order, *in_sql) << "seed " << seed << ", request " << request;
        EXPECT_EQ(*indexed, *in_order) << "seed " << seed << ", request " << request << ", query " << filter.query;
        std::vector<std::string> got;
        for (const GoldSampleRecord& record : *in_order) got.push_back(record.id);
        EXPECT_EQ(got, expected_after(cursor)) << "seed " << seed << ", request " << request << ", cursor "
                                               << cursor.value_or("none");
        return got;
      };
      // Every page, each behind the last id of the one before.
      std::optional<std::string> cursor;
      std::size_t seen = 0;
      while (true) {
        const auto page = pages_agree(cursor);
        seen += page.size();
        // Stops on a short page, or when every match has been seen, so an exactly full last page
        // needs no extra request.
        if (page.size() < limit || seen == expected.size()) break;
        cursor = page.back();
      }
      // The pages, walked cursor to cursor, must cover every expected record exactly once in
      // count.
      EXPECT_EQ(seen, expected.size());
      // A cursor on any record, matching or not.
      pages_agree(pick(random, ids));
    }
  }
}

}  // namespace gold_sample_store_test
}  // namespace talmosk::db
