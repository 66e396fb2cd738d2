// The gold-sample warehouse through the command surface and the host-method
// dispatcher, on warehouses from the fixture generator, and one host request
// of a worker answered in its exchange.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "core/clock.hpp"
#include "db/gold_sample_bridge.hpp"
#include "db/gold_sample_order.hpp"
#include "db/gold_sample_text_index.hpp"
#include "db/sqlite.hpp"
#include "runtime/worker_bridge.hpp"
#include "support/build_paths.hpp"
#include "support/child_role.hpp"
#include "support/command_surface_fixture.hpp"
#include "support/full_disk_vfs.hpp"
#include "support/gold_sample_warehouse.hpp"

namespace talmosk::testing {
namespace gold_sample_commands_test {

namespace fs = std::filesystem;
using core::Json;

class GoldSampleCommands : public CommandSurfaceTest {
 protected:
  // A search may have left the order being read, or the text index being
  // built, in the background (a build may read the order of a newer state).
  ~GoldSampleCommands() override {
    db::wait_for_gold_order_reads();
    db::wait_for_gold_text_index_builds();
    db::wait_for_gold_order_reads();
  }

  void write(const std::vector<GoldFixtureRecord>& records, const std::optional<std::string>& schema = std::nullopt) {
    write_gold_sample_warehouse(warehouse_, records, schema);
  }
  // A connection of the curators' tooling, writing the warehouse. A search's
  // background read of the order may still hold its read lock on the file:
  // the writer waits for it, as any writer of a shared SQLite file does.
  core::Result<db::Connection> curators_writer() {
    auto writer = db::Connection::open(warehouse_, SQLITE_OPEN_READWRITE);
    if (writer) {
      EXPECT_TRUE(writer->execute("PRAGMA busy_timeout = 10000"));
    }
    return writer;
  }
  // The kinds of file in the studio's gold-sample cache folder (each name
  // past its 64-character hash), in name order.
  std::vector<std::string> cache_files() const {
    std::vector<std::string> kinds;
    std::error_code error;
    for (fs::directory_iterator entry(cache_folder(), error), end; !error && entry != end; entry.increment(error)) {
      kinds.push_back(entry->path().filename().string().substr(64));
    }
    std::sort(kinds.begin(), kinds.end());
    return kinds;
  }
  fs::path cache_folder() const { return dir_ / "data" / "TalMoskStudio" / "gold-order-cache"; }
  // The search of `query` that the Style Bible screen sends.
  static core::Result<Json> search(const std::string& query) {
    return db::dispatch_gold_sample_host_method("host_gold_sample_search",
                                                {{"pairId", "en-mm-literary"}, {"query", query}, {"limit", 3}});
  }
  static std::vector<std::string> ids_of(const core::Result<Json>& page) {
    std::vector<std::string> found;
    EXPECT_TRUE(page) << page.error();
    if (page) {
      for (const Json& row : page->at("rows")) found.push_back(row.at("id").get<std::string>());
    }
    return found;
  }
  static bool is_being_prepared(const core::Result<Json>& page) {
    return !page && page.error() == db::kGoldSearchPreparing;
  }

  // The ids of the pair's first three rows.
  std::vector<std::string> first_page_ids() {
    std::vector<std::string> ids;
    const Json page = ok("gold_sample_search_command", {{"request", {{"pairId", "en-mm-literary"}, {"limit", 3}}}});
    for (const Json& row : page.at("rows")) ids.push_back(row.at("id").get<std::string>());
    return ids;
  }

  TempDir dir_;
  fs::path warehouse_ = dir_ / "gold-samples.db";
  ScopedEnv db_path_{"GOLD_SAMPLE_DB_PATH", warehouse_.string()};
  ScopedEnv warehouse_dir_{"TAL_MOSK_GSW_WAREHOUSE_DIR", std::nullopt};
  ScopedEnv key_{"GOLD_SAMPLE_DB_KEY", std::nullopt};
  // The searches' order files go to the studio's data folder.
  ScopedEnv data_home_{"XDG_DATA_HOME", (dir_ / "data").string()};
};

TEST_F(GoldSampleCommands, StatusRepliesReadyOrWhyNot) {
  const std::string not_found = "Gold sample warehouse database not found at " + warehouse_.string();
  EXPECT_EQ(ok("gold_sample_status_command"), (Json{{"ready", false}, {"reason", not_found}}));
  EXPECT_FALSE(fs::exists(warehouse_)) << "the status check creates nothing";

  write_file(warehouse_, "");
  EXPECT_EQ(ok("gold_sample_status_command"),
            (Json{{"ready", true}, {"schema", 1}, {"warehousePath", warehouse_.string()}}));

  struct Case {
    std::string value;
    std::int64_t schema;
  };
  for (const Case& c : {Case{"3", 3}, Case{"", 1}, Case{"three", 1}, Case{" 3", 1}, Case{"-2", -2},
                        Case{"99999999999999999999", 1}}) {
    fs::remove(warehouse_);
    write({}, c.value);
    EXPECT_EQ(ok("gold_sample_status_command").at("schema"), c.schema) << c.value;
  }

  // The key is refused without ever being repeated.
  const std::string key = "gsw-key-7f3a9c";
  ScopedEnv planted{"GOLD_SAMPLE_DB_KEY", key};
  ::testing::internal::CaptureStderr();
  const Json refusal = ok("gold_sample_status_command");
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(refusal, (Json{{"ready", false},
                           {"reason", "GOLD_SAMPLE_DB_KEY is set but this build was compiled without the "
                                      "gsw-sqlcipher feature"}}));
  EXPECT_EQ(refusal.dump().find(key), std::string::npos);
  EXPECT_EQ(logged.find(key), std::string::npos);
  EXPECT_EQ(refused("gold_sample_get_command", {{"id", "gs-0000"}}), refusal.at("reason"));
}

TEST_F(GoldSampleCommands, TheVersionComesFromTheManifestBesideTheFileBeforeTheWarehouseFolder) {
  write({});
  const fs::path folder = dir_ / "folder";
  write_file(folder / "warehouse.json", R"({"version": "folder-v"})");
  ScopedEnv dir{"TAL_MOSK_GSW_WAREHOUSE_DIR", folder.string()};
  EXPECT_EQ(ok("gold_sample_status_command").at("version"), "folder-v");
  write_file(dir_ / "warehouse.json", R"({"version": "beside-v"})");
  EXPECT_EQ(ok("gold_sample_status_command").at("version"), "beside-v");
  write_file(dir_ / "warehouse.json", R"({"version": 2})");
  write_file(folder / "warehouse.json", R"({"version": ["x"]})");
  EXPECT_FALSE(ok("gold_sample_status_command").contains("version"));
}

TEST_F(GoldSampleCommands, SearchPagesFollowTheCursor) {
  auto records = generate_gold_fixture_records(45);
  auto others = generate_gold_fixture_records(3, "mm-en-literary", "other");
  records.insert(records.end(), others.begin(), others.end());
  records.push_back(gold_fixture_record("cand", "A candidate.", [](GoldFixtureRecord& r) {
    r.editorial_status = "candidate";
    r.quality_score = 10;
  }));
  write(records);

  // Expected order: quality first, then the later update.
  std::vector<std::string> order;
  for (int quality = 9; quality >= 1; --quality) {
    std::vector<std::string> tier;
    for (const auto& record : records) {
      if (record.pair_id == "en-mm-literary" && record.editorial_status == "curated" && record.quality_score == quality) {
        tier.insert(tier.begin(), record.id);  // later updatedAt first
      }
    }
    order.insert(order.end(), tier.begin(), tier.end());
  }
  ASSERT_EQ(order.size(), 45u);

  Json request{{"pairId", "en-mm-literary"}, {"limit", 20}};
  std::vector<std::string> seen;
  std::vector<std::size_t> sizes;
  while (true) {
    const Json page = ok("gold_sample_search_command", {{"request", request}});
    EXPECT_EQ(page.at("ok"), true);
    sizes.push_back(page.at("rows").size());
    for (const Json& row : page.at("rows")) seen.push_back(row.at("id").get<std::string>());
    if (!page.contains("nextCursor")) break;
    EXPECT_EQ(page.at("nextCursor"), seen.back());
    request["cursor"] = page.at("nextCursor");
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{20, 20, 5}));
  EXPECT_EQ(seen, order);

  const Json first = ok("gold_sample_search_command", {{"request", {{"pairId", "en-mm-literary"}, {"limit", 1}}}});
  EXPECT_EQ(first.at("rows").at(0),
            (Json{{"id", "gs-0036"}, {"pairId", "en-mm-literary"}, {"genreIds", {"romance"}},
                  {"kind", "narration"}, {"label", "Sample 0036"}, {"preview", "The river kept its secret number 0036."},
                  {"refId", "ref-0036"}, {"qualityScore", 9}}));

  struct Case {
    Json request;
    std::size_t rows;
    bool more;
  };
  const Case cases[] = {
      {{{"pairId", "en-mm-literary"}, {"cursor", order.back()}}, 0, false},
      {{{"pairId", "en-mm-literary"}, {"cursor", "gone"}}, 0, false},
      {{{"pairId", "en-mm-literary"}, {"cursor", order[24]}}, 20, false},  // exactly the limit remains
      {{{"pairId", "en-mm-literary"}, {"cursor", order[23]}}, 20, true},
      {{{"pairId", "en-mm-literary"}, {"genreId", "romance"}, {"limit", 50}}, 15, false},
      {{{"pairId", "en-mm-literary"}, {"kind", "dialogue"}}, 0, false},
      {{{"pairId", "en-mm-literary"}, {"query", "  NUMBER 004 "}}, 5, false},
      {{{"pairId", "mm-en-literary"}}, 3, false},
      {{{"pairId", 7}}, 0, false},  // no pair: only records with an empty pair id
      {nullptr, 0, false},
  };
  for (const Case& c : cases) {
    const Json page = ok("gold_sample_search_command", {{"request", c.request}});
    EXPECT_EQ(page.at("rows").size(), c.rows) << c.request;
    EXPECT_EQ(page.contains("nextCursor"), c.more) << c.request;
  }
}

// Ties keep the warehouse's row order, across a page boundary too, and the
// query compares full Unicode lower case, which SQLite's lower() does not.
TEST_F(GoldSampleCommands, SearchTiesKeepRowOrderAndTheQueryIgnoresCaseBeyondAscii) {
  const auto tied = [](std::string id, std::string label) {
    return gold_fixture_record(std::move(id), "Snow.", [&](GoldFixtureRecord& r) { r.label = label; });
  };
  write({tied("t-c", "ÄRGER im Schnee"), tied("t-a", "Plain"), tied("t-b", "ärger"),
         gold_fixture_record("top", "STRAẞE", [](GoldFixtureRecord& r) { r.quality_score = 8; })});
  std::vector<std::string> seen;
  Json request{{"pairId", "en-mm-literary"}, {"limit", 1}};
  for (int n = 0; n < 4; ++n) {
    const Json page = ok("gold_sample_search_command", {{"request", request}});
    ASSERT_EQ(page.at("rows").size(), 1u);
    seen.push_back(page.at("rows").at(0).at("id").get<std::string>());
    EXPECT_EQ(page.contains("nextCursor"), n < 3);
    request["cursor"] = seen.back();
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"top", "t-c", "t-a", "t-b"}));

  const auto ids = [&](const std::string& query) {
    std::vector<std::string> found;
    const Json page = ok("gold_sample_search_command", {{"request", {{"pairId", "en-mm-literary"}, {"query", query}}}});
    for (const Json& row : page.at("rows")) found.push_back(row.at("id").get<std::string>());
    return found;
  };
  EXPECT_EQ(ids(" Ärger "), (std::vector<std::string>{"t-c", "t-b"}));
  EXPECT_EQ(ids("Straße"), (std::vector<std::string>{"top"}));
  EXPECT_EQ(ids("schnee snow"), (std::vector<std::string>{"t-c"})) << "label and text are joined by one space";
  EXPECT_TRUE(ids("100%").empty());
}

// The order a page follows is kept between searches only while the file is
// unchanged: a record the curators' tooling adds or lowers afterwards is
// placed by the next search, and by the order read for the new state.
TEST_F(GoldSampleCommands, ASearchAfterTheWarehouseChangedFollowsTheChange) {
  write(generate_gold_fixture_records(30));
  EXPECT_EQ(first_page_ids(), (std::vector<std::string>{"gs-0027", "gs-0018", "gs-0009"}));
  auto writer = curators_writer();
  ASSERT_TRUE(writer) << writer.error();
  ASSERT_TRUE(writer->execute("UPDATE gold_sample_records SET quality_score = 1 WHERE id = 'gs-0018'"));
  ASSERT_TRUE(writer->execute(
      "INSERT INTO gold_sample_records (id, pair_id, kind, label, text, ref_id, row_ref, editorial_status, "
      "quality_score, created_at, updated_at) VALUES ('new', 'en-mm-literary', 'narration', 'New', 'Fresh.', 'r', "
      "'r', 'curated', 10, 'c', 'u')"));
  EXPECT_EQ(first_page_ids(), (std::vector<std::string>{"new", "gs-0027", "gs-0009"}));
  db::wait_for_gold_order_reads();  // the new state's order, read in the background, serves the same page
  EXPECT_EQ(first_page_ids(), (std::vector<std::string>{"new", "gs-0027", "gs-0009"}));
}

// After a restart the order of an unchanged warehouse comes from its file in
// the data folder (the file is not written again); a damaged file or one of
// an earlier state of the warehouse is read past, and the order read afresh
// in the background replaces it.
TEST_F(GoldSampleCommands, TheOrderFileServesARestartOnlyWhileItHoldsThisWarehouseState) {
  write(generate_gold_fixture_records(30));
  const auto order_file = [&] {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir_ / "data" / "TalMoskStudio" / "gold-order-cache")) {
      files.push_back(entry.path());
    }
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? fs::path() : files.front();
  };
  const auto inode = [](const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
  };
  const std::vector<std::string> expected = {"gs-0027", "gs-0018", "gs-0009"};
  EXPECT_EQ(first_page_ids(), expected);
  db::wait_for_gold_order_reads();
  const fs::path file = order_file();
  const auto written = inode(file);

  db::forget_kept_gold_orders();  // a restart
  EXPECT_EQ(first_page_ids(), expected);
  EXPECT_EQ(inode(file), written) << "taken from the file, not read and written again";

  // A damaged file: one byte of an entry changed, the digest no longer holds.
  std::string bytes = read_file(file);
  bytes[bytes.size() - 80] ^= 0x01;
  write_file(file, bytes);
  db::forget_kept_gold_orders();
  EXPECT_EQ(first_page_ids(), expected);
  db::wait_for_gold_order_reads();
  EXPECT_NE(read_file(file), bytes);

  // The curators' tooling changed the warehouse while the studio was closed.
  const std::string before_change = read_file(file);
  auto writer = curators_writer();
  ASSERT_TRUE(writer) << writer.error();
  ASSERT_TRUE(writer->execute("UPDATE gold_sample_records SET quality_score = 1 WHERE id = 'gs-0018'"));
  db::forget_kept_gold_orders();
  const std::vector<std::string> changed = first_page_ids();
  ASSERT_EQ(changed.size(), 3u);
  EXPECT_EQ(changed[0], "gs-0027");
  EXPECT_EQ(changed[1], "gs-0009");
  EXPECT_NE(changed[2], "gs-0018");
  db::wait_for_gold_order_reads();
  EXPECT_EQ(order_file(), file);
  EXPECT_NE(read_file(file), before_change) << "the order of the new state replaced the old file";
}

// A query that no text of a large pair holds: before the pair's text index
// of the present state is at hand the search answers that it is being
// prepared, and has the order read and then the index built in the
// background, which answers the next search; after a restart the index comes
// from its file, and once the warehouse changes, the index of the earlier
// state never answers: the search is prepared again and finds the changed
// record.
TEST_F(GoldSampleCommands, AQueryOfALargePairIsAnsweredFromTheTextIndexOfThePresentState) {
  static_assert(db::kGoldQueryTestsBeforeIndex + 500 <= 2'500, "the page of 'zebra' lies past the texts tested first");
  write(generate_gold_fixture_records(2'500));
  const auto ids = [&](const std::string& query) { return ids_of(search(query)); };
  const std::vector<std::string> top = {"gs-2493", "gs-2484", "gs-2475"};
  const auto ready = [&] {
    EXPECT_TRUE(is_being_prepared(search("zebra"))) << "neither the order nor the text index is at hand";
    db::wait_for_gold_order_reads();
    db::wait_for_gold_text_index_builds();
  };

  ready();
  EXPECT_TRUE(ids("zebra").empty());
  EXPECT_EQ(ids("River"), top);
  EXPECT_TRUE(ids("qz").empty()) << "a query of two bytes";
  EXPECT_EQ(ids("NUMBER 2499"), (std::vector<std::string>{"gs-2499"}));
  EXPECT_EQ(ids("2"), top) << "a query of one byte";

  EXPECT_EQ(cache_files(), (std::vector<std::string>{".order", ".text-index.db"})) << "beside the order file";
  db::forget_kept_gold_orders();  // a restart
  EXPECT_TRUE(ids("zebra").empty()) << "both from their files";

  auto writer = curators_writer();
  ASSERT_TRUE(writer) << writer.error();
  ASSERT_TRUE(writer->execute("UPDATE gold_sample_records SET text = 'A zebra crossed.' WHERE id = 'gs-1234'"));
  ready();
  EXPECT_EQ(ids("ZEBRA"), (std::vector<std::string>{"gs-1234"}));
}

// Builds, in the test's warehouse and data folder, what a search of "zebra"
// has built, until killed.
const ChildRole kIndexBuild{"gold-index-build", [](const std::vector<std::string>&) {
  (void)db::dispatch_gold_sample_host_method("host_gold_sample_search",
                                             {{"pairId", "en-mm-literary"}, {"query", "zebra"}, {"limit", 3}});
  db::wait_for_gold_order_reads();
  db::wait_for_gold_text_index_builds();
  return 0;
}};

// A build of the text index killed while it writes (a studio stopped hard)
// leaves its file beside the index; the next start removes it, with what
// other cut-short writes and an earlier index layout left, builds the index
// afresh, and answers rightly. The build runs in a child process, killed
// once its file is there.
TEST_F(GoldSampleCommands, AKilledIndexBuildLeavesNothingAndTheNextStartAnswersRightly) {
  std::vector<GoldFixtureRecord> records = generate_gold_fixture_records(8'000);
  records[7'000].text = "A zebra crossed the river.";
  write(records);
  const auto child = start_child_role("gold-index-build", {});
  const auto building = [&] {
    const std::vector<std::string> files = cache_files();
    return std::find(files.begin(), files.end(), ".text-index.db.building") != files.end();
  };
  for (int waited = 0; !building() && waited < 60'000; ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  child->send(SIGKILL);
  ASSERT_EQ(child->wait_signal(), SIGKILL) << "killed, not finished";
  ASSERT_TRUE(building()) << "the build was cut short while it wrote";
  // What an earlier, interrupted write of the order and the retired layout left.
  write_file(cache_folder() / (std::string(64, 'a') + ".order.tmp"), "cut short");
  write_file(cache_folder() / (std::string(64, 'b') + ".text-index"), "retired");

  EXPECT_TRUE(is_being_prepared(search("zebra"))) << "the first search after the start";
  db::wait_for_gold_order_reads();
  db::wait_for_gold_text_index_builds();
  EXPECT_EQ(ids_of(search("zebra")), (std::vector<std::string>{"gs-7000"}));
  EXPECT_EQ(cache_files(), (std::vector<std::string>{".order", ".text-index.db"}))
      << "nothing of the cut-short writes is left";
}

// An index file that is not a database, is of another warehouse state, or
// whose pages are damaged never answers: the search is being prepared (the
// file is found out without reading it whole), the index is built anew in the
// background over it, and the next search answers from the new one.
TEST_F(GoldSampleCommands, ADamagedOrForeignIndexFileIsBuiltAnewWhileTheSearchIsPrepared) {
  std::vector<GoldFixtureRecord> records = generate_gold_fixture_records(2'500);
  records[2'400].text = "A zebra crossed the river.";
  write(records);
  EXPECT_TRUE(is_being_prepared(search("zebra")));
  db::wait_for_gold_order_reads();
  db::wait_for_gold_text_index_builds();
  ASSERT_EQ(ids_of(search("zebra")), (std::vector<std::string>{"gs-2400"}));
  fs::path index_file;
  for (const auto& entry : fs::directory_iterator(cache_folder())) {
    if (entry.path().filename().string().ends_with(".text-index.db")) index_file = entry.path();
  }
  ASSERT_FALSE(index_file.empty());
  const std::string whole = read_file(index_file);

  const std::vector<std::pair<std::string, std::function<void()>>> damages = {
      {"not a database", [&] { write_file(index_file, std::string(1 << 20, 'x')); }},
      {"cut short", [&] { write_file(index_file, whole.substr(0, whole.size() / 2)); }},
      {"damaged pages",
       [&] {
         write_file(index_file, whole);
         auto damaging = db::Connection::open(index_file, SQLITE_OPEN_READWRITE);
         ASSERT_TRUE(damaging) << damaging.error();
         ASSERT_TRUE(damaging->execute("UPDATE gold_texts_data SET block = randomblob(length(block)) WHERE id > 10"));
       }},
      {"of another state",
       [&] {
         auto writer = curators_writer();
         ASSERT_TRUE(writer) << writer.error();
         ASSERT_TRUE(writer->execute("UPDATE gold_sample_records SET label = 'Changed' WHERE id = 'gs-0001'"));
         // The file now holds the index of the state before that write.
         write_file(index_file, whole);
         (void)search("");  // the order of the new state is read
         db::wait_for_gold_order_reads();
       }},
  };
  for (const auto& [damage, make] : damages) {
    make();
    EXPECT_TRUE(is_being_prepared(search("zebra"))) << damage;
    db::wait_for_gold_text_index_builds();
    EXPECT_EQ(ids_of(search("zebra")), (std::vector<std::string>{"gs-2400"})) << damage;
    EXPECT_EQ(read_file(index_file).substr(0, 16), std::string("SQLite format 3\0", 16)) << damage;
  }
}

// The data folder on a full disk: the build of the text index fails, and the
// search says why instead of answering for ever that it is being prepared.
// No search starts another build until the back-off has passed by the clock;
// then one build is tried, and once the disk has room again the index is
// built and answers.
TEST_F(GoldSampleCommands, AFullDiskSaysWhyAndCostsOneBuildPerBackOff) {
  write(generate_gold_fixture_records(2'500));
  core::ManualClock clock(core::SystemTime(std::chrono::hours(24 * 365 * 57)));
  const core::ScopedClock pinned(clock);
  const std::string unprepared = "The sample search could not be prepared: No space left on device.";
  const auto settle = [] {
    db::wait_for_gold_order_reads();
    db::wait_for_gold_text_index_builds();
  };
  {
    const FullDiskVfs full(".text-index.db.building");
    struct Ask {
      const char* when;
      std::chrono::seconds advance;
      std::string answer;  // empty: being prepared, or (when the new build failed first) why not
      std::size_t builds;  // tried so far
    };
    const std::vector<Ask> asks = {
        {"the first search: a build", std::chrono::seconds(0), "", 1},
        {"at once", std::chrono::seconds(0), unprepared, 1},
        {"again", std::chrono::seconds(0), unprepared, 1},
        {"a minute on", std::chrono::seconds(60), unprepared, 1},
        {"just before the back-off ends", db::kGoldTextIndexRetryAfter - std::chrono::seconds(61), unprepared, 1},
        {"once it has passed: a new build", std::chrono::seconds(1), "", 2},
        {"after the second failure", std::chrono::seconds(0), unprepared, 2},
    };
    for (const Ask& ask : asks) {
      clock.advance(ask.advance);
      const auto page = search("zebra");
      ASSERT_FALSE(page) << ask.when;
      if (ask.answer.empty()) {
        EXPECT_TRUE(page.error() == db::kGoldSearchPreparing || page.error() == unprepared) << page.error();
      } else {
        EXPECT_EQ(page.error(), ask.answer) << ask.when;
      }
      settle();
      EXPECT_EQ(full.full_files_opened(), ask.builds) << ask.when;
    }
    EXPECT_TRUE(ids_of(search("River")).size() == 3) << "a page found among the first texts still answers";
  }
  // Room on the disk again: the next build, after the back-off, is whole and answers.
  clock.advance(db::kGoldTextIndexRetryAfter);
  (void)search("zebra");
  settle();
  EXPECT_TRUE(ids_of(search("zebra")).empty());
  EXPECT_EQ(cache_files(), (std::vector<std::string>{".order", ".text-index.db"})) << "no cut-short build is left";
}

// The warehouse is only ever read: while the curators' tooling holds a write
// lock, ten searches at once, the status and a get all answer, and the file's
// bytes are the same afterwards.
TEST_F(GoldSampleCommands, TheWarehouseIsReadWhileAWriterHoldsItsLock) {
  // Few enough records that a search with a query answers before any text
  // index is at hand.
  static_assert(db::kGoldQueryTestsBeforeIndex >= 400);
  write(generate_gold_fixture_records(400));
  const std::string before = read_file(warehouse_);
  auto writer = curators_writer();
  ASSERT_TRUE(writer) << writer.error();
  ASSERT_TRUE(writer->execute_batch("BEGIN IMMEDIATE;"));

  std::vector<core::Result<Json>> answers(10);
  std::vector<std::thread> searches;
  for (std::size_t n = 0; n < answers.size(); ++n) {
    searches.emplace_back([&, n] {
      answers[n] = db::dispatch_gold_sample_host_method(
          "host_gold_sample_search", {{"pairId", "en-mm-literary"}, {"query", "number 0" + std::to_string(n % 4)}});
    });
  }
  for (std::thread& search : searches) search.join();
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->at("rows").size(), 20u);
  }
  EXPECT_EQ(ok("gold_sample_status_command").at("ready"), true);
  EXPECT_EQ(ok("gold_sample_get_command", {{"id", "gs-0001"}}).at("record").at("id"), "gs-0001");
  EXPECT_EQ(ok("gold_sample_search_command", {{"request", {{"pairId", "en-mm-literary"}}}}).at("rows").size(), 20u);
  ASSERT_TRUE(writer->execute_batch("ROLLBACK;"));
  EXPECT_EQ(read_file(warehouse_), before);
}

TEST_F(GoldSampleCommands, GetAndPickServeCuratedRecordsOnly) {
  write({gold_fixture_record("cur", "The gate opened.",
                             [](GoldFixtureRecord& r) {
                               r.label = "Gate";
                               r.ref_id = "book-1";
                               r.row_ref = "p12";
                               r.license_note = "CC-BY";
                             }),
         gold_fixture_record("cand", "Not yet.", [](GoldFixtureRecord& r) { r.editorial_status = "candidate"; })});
  const Json got = ok("gold_sample_get_command", {{"id", "  cur\t"}});
  EXPECT_EQ(got.at("record").at("id"), "cur");
  EXPECT_EQ(got.at("record").size(), 14u);
  EXPECT_EQ(ok("gold_sample_get_command", {{"id", "cand"}}), (Json{{"record", nullptr}}));
  EXPECT_EQ(ok("gold_sample_get_command", {{"id", "nope"}}), (Json{{"record", nullptr}}));

  EXPECT_EQ(db::dispatch_gold_sample_host_method("host_gold_sample_pick", {{"id", "cur"}}),
            (Json{{"pick",
                   {{"label", "Gate"},
                    {"text", "The gate opened."},
                    {"provenance", {{"recordId", "cur"}, {"refId", "book-1"}, {"rowRef", "p12"}, {"licenseNote", "CC-BY"}}}}}}));
  EXPECT_EQ(db::dispatch_gold_sample_host_method("host_gold_sample_pick", {{"id", "cand"}}), (Json{{"pick", nullptr}}));
}

TEST_F(GoldSampleCommands, RequestErrorsComeBeforeTheWarehouseAndUnknownNamesAreRefused) {
  // No warehouse file exists in this test.
  struct Case {
    std::string method;
    Json payload;
    std::string error;
  };
  const std::string not_found = "Gold sample warehouse database not found at " + warehouse_.string();
  const Case cases[] = {
      {"host_gold_sample_get", {{"id", 7}}, "host_gold_sample_get: id is required"},
      {"host_gold_sample_get", {{"id", " \u3000"}}, "host_gold_sample_get: id is required"},
      {"host_gold_sample_pick", nullptr, "host_gold_sample_pick: id is required"},
      {"host_gold_sample_get", {{"id", "x"}}, not_found},
      {"host_gold_sample_search", nullptr, not_found},
      {"host_gold_sample_select_for_compile", nullptr, not_found},
      {"host_gold_sample_gex", {{"id", "x"}}, "Unknown host_gold_sample method: host_gold_sample_gex"},
      {"host_gold_sample_Get", {{"id", "x"}}, "Unknown host_gold_sample method: host_gold_sample_Get"},
  };
  for (const Case& c : cases) {
    const auto answer = db::dispatch_gold_sample_host_method(c.method, c.payload);
    ASSERT_FALSE(answer) << c.method;
    EXPECT_EQ(answer.error(), c.error) << c.method;
  }
  EXPECT_EQ(refused("gold_sample_get_command", {{"id", "x"}}), not_found);
  EXPECT_EQ(refused("gold_sample_search_command", {{"request", nullptr}}), not_found);
}

TEST_F(GoldSampleCommands, SelectionsReadTheWarehouseOfTheRequestedPair) {
  write(generate_gold_fixture_records(10));
  const auto compile = db::dispatch_gold_sample_host_method(
      "host_gold_sample_select_for_compile",
      {{"pairId", "en-mm-literary"}, {"genreId", "romance"}, {"matchText", "secret number 0009"}, {"limit", 2}});
  ASSERT_TRUE(compile) << compile.error();
  // Romance records: 0000, 0003, 0006, 0009 (qualities 9, 6, 3, 9).
  EXPECT_EQ(compile->at("pickedIds"), (Json{"gs-0009", "gs-0000"}));
  EXPECT_EQ(compile->at("samples").at(0), "Narration: The river kept its secret number 0009.");

  const auto remedy = db::dispatch_gold_sample_host_method(
      "host_gold_sample_select_for_remediation", {{"pairId", "en-mm-literary"}, {"issueCodes", {"H_OUT_EMPTY"}}});
  ASSERT_TRUE(remedy) << remedy.error();
  EXPECT_EQ(*remedy, (Json{{"ok", true},
                           {"samples", Json::array()},
                           {"pickedIds", Json::array()},
                           {"pickReason", "no_match"},
                           {"remediationFor", {"H_OUT_EMPTY"}}}));
}

// A worker's host request is answered in its exchange with the method's reply.
TEST_F(GoldSampleCommands, AWorkerHostRequestGetsItsHostResponse) {
  write({gold_fixture_record("cur", "The gate opened.", [](GoldFixtureRecord& r) { r.label = "Gate"; })});
  runtime::stop_backend_workers();
  ScopedEnv exe{"TAL_MOSK_BACKEND_EXE", test_worker_path()};
  ScopedEnv data_home{"XDG_DATA_HOME", (dir_ / "data").string()};
  const auto host = [](std::string id, std::string method, Json payload) {
    return Json{{"do", "host"}, {"request", {{"id", std::move(id)}, {"method", std::move(method)}, {"payload", payload}}}};
  };
  auto answer = runtime::call_backend_worker(
      "scripted", {{"steps",
                    {host("h1", "host_gold_sample_pick", {{"id", " cur "}}),
                     host("h2", "host_gold_sample_get", {{"id", ""}}), Json{{"do", "reply_received"}}}}});
  runtime::stop_backend_workers();
  ASSERT_TRUE(answer) << answer.error();
  std::vector<Json> lines;
  for (const Json& line : answer->at("received")) lines.push_back(Json::parse(line.get<std::string>()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (Json{{"hostResponse",
                             {{"id", "h1"},
                              {"result",
                               {{"pick",
                                 {{"label", "Gate"},
                                  {"text", "The gate opened."},
                                  {"provenance",
                                   {{"recordId", "cur"}, {"refId", "ref"}, {"rowRef", "row"}, {"licenseNote", ""}}}}}}}}}}));
  EXPECT_EQ(lines[1],
            (Json{{"hostResponse", {{"id", "h2"}, {"error", "host_gold_sample_get: id is required"}}}}));
}

}  // namespace gold_sample_commands_test
}  // namespace talmosk::testing
