/*
 * Exercises the World Bible commands against a temporary project folder and a test database.
 * Covered here are accepting extraction proposals into world-bible.json with a single target-fill
 * pass, manual entry changes, flattening of change history, concurrent writers, storage of
 * extraction results, recovery of a kept provider answer, listing, counting, rejecting, and
 * repair. The WorldCommandsTest fixture writes the project files and stores proposal rows through
 * the db helpers. It injects fill, extraction and repair passes as lambdas, so each test sees
 * exactly what a command sent and controls what came back. Most tests check both the returned Json
 * and the file or row on disk, so refusals are shown to leave both as they were.
 */
#include "world_bible/commands.hpp"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/world_extraction_proposals.hpp"
#include "support/build_paths.hpp"
#include "support/child_process.hpp"
#include "support/command_surface_fixture.hpp"
#include "support/mock_provider_server.hpp"
#include "world_bible/world_accept.hpp"
#include "world_bible/world_entry_merge.hpp"
#include "world_bible/world_extraction_commands.hpp"
#include "world_bible/world_repair_command.hpp"
#include "world_pass/commands.hpp"
#include "world_pass/pass_requests.hpp"

namespace talmosk::world_bible {
namespace world_commands_test {

using core::Json;
using testing::read_file;
using testing::ScopedEnv;
using testing::write_file;

// Written into settings.json so tests can assert it never reaches a fill request or the saved
// bible.
constexpr const char* kPlantedKey = "sk-planted-0123456789";
// Initialised before any test runs, so proxy variables are cleared before the mock provider is
// contacted; the extraction test names it only through a void cast.
const bool kNoProxy = testing::clear_proxy_environment();

// Builds a stored proposal row with defaults: project "p", run "r", status pending, chapter c1, an
// empty harness and timestamps of "1". The default entry Lin carries a source description and
// summary, so accept and list tests can check that source content survives.
Json row(const std::string& id, const std::string& status = "pending", const std::string& chapter = "c1",
         Json entry = Json{{"id", "lin"}, {"canonicalName", "Lin"},
                           {"content", {{"source", {{"description", "A swordsman."}, {"summary", "Sum"}}}}}}) {
  return Json{{"id", id},           {"projectId", "p"},         {"chapterId", chapter}, {"runId", "r"},
              {"status", status},   {"entry", std::move(entry)}, {"evidence", Json::array()},
              {"harness", Json::object()}, {"createdAt", "1"},   {"updatedAt", "1"}};
}

// A project with chapter c1 (source and translation), settings.json holding a
// planted key, and no World Bible yet; fill passes are recorded stand-ins.
class WorldCommandsTest : public testing::CommandSurfaceTest {
 protected:
  // Only source.md files are written, so a chapter's translation reads back as an empty string in
  // fill requests.
  WorldCommandsTest() {
    write_file(project_ / "project.json", R"({"id": "p", "name": "Book"})");
    write_file(project_ / "chapters/index.json", R"([{"id": "c1", "title": "One"}, {"id": "c2", "title": "Two"}])");
    write_file(project_ / "chapters/content/c1/source.md", "Lin drew his sword.");
    write_file(project_ / "chapters/content/c2/source.md", "Rain.");
    // The key sits under apiKey; the accept test checks that this field is removed from the
    // settings sent to the fill pass.
    write_file(project_ / "settings.json", std::string(R"({"provider": "local", "apiKey": ")") + kPlantedKey + "\"}");
  }
  std::string path() const { return project_.path().string(); }
  std::string bible_text() const { return read_file(project_ / "world-bible.json"); }
  Json bible() const { return Json::parse(bible_text()); }
  // An ASSERT inside a void helper returns only from the helper, so a failed write is reported but
  // the calling test keeps running.
  void store(std::initializer_list<Json> rows) { ASSERT_TRUE(db::write_world_extraction_proposal_rows(**db_, rows)); }
  std::string status_of(const std::string& id) {
    return db::load_world_extraction_proposal_row(**db_, id)->at("status").get<std::string>();
  }
  // project_id defaults to "p"; the refusal test passes other values to check project ownership.
  core::Result<Json> accept(const std::string& id, const WorldPass& fill, std::string project_id = "p") {
    return accept_world_extraction_proposal_with(**db_, project_id, id, path(), std::nullopt, fill);
  }
  // A fill pass that answers `result` and keeps what it was asked.
  WorldPass recording_fill(Json result) {
    // Captures this, so each call appends to fill_requests_; the returned pass must not be used
    // after the fixture is gone.
    return [this, result](const Json& request) -> core::Result<Json> {
      fill_requests_.push_back(request);
      return result;
    };
  }

  testing::TempDir project_;
  // Empty after a refusal or a skipped fill, which is how tests prove the fill pass was never
  // reached.
  std::vector<Json> fill_requests_;
};

// A successful fill whose patch sets one target form and a target description but no source
// fields, so the merge must keep the entry's source content.
const Json kTargetFill{{"ok", true},
                       {"source", "ai"},
                       {"patch", {{"naming", {{"targetForms", {"\u101c\u1004\u103a\u1038"}}}},
                                  {"content", {{"target", {{"description", "Target prose."}}}}}}}};

// The entry is written at version 1, then the fill merge makes it version 2 with a second change
// record. A repeated accept is idempotent: it adds no record, makes no fill call and leaves the
// file byte-identical.
TEST_F(WorldCommandsTest, AcceptWritesTheEntryThenItsTargetFillOnce) {
  store({row("w1")});
  auto accepted = accept("w1", recording_fill(kTargetFill));
  ASSERT_TRUE(accepted) << accepted.error();
  ASSERT_EQ(fill_requests_.size(), 1u);
  const Json& request = fill_requests_.front();
  // Only the proposal's chapter is sent, with its title, its source text and an empty translation.
  EXPECT_EQ(request.at("chapters"), Json::parse(R"([{"id":"c1","title":"One","original":"Lin drew his sword.",
                                                    "translated":""}])"));
  EXPECT_FALSE(request.at("settings").contains("apiKey"));
  EXPECT_EQ(request.at("worldEntries").size(), 1u);

  const Json written = bible();
  ASSERT_EQ(written.at("entries").size(), 1u);
  const Json& entry = written.at("entries").front();
  // Version 2 means the accept write and the fill merge each counted one change.
  EXPECT_EQ(entry.at("version"), 2);
  EXPECT_EQ(entry.at("confidence"), "confirmed");
  EXPECT_EQ(entry.at("naming").at("targetForms"), Json::array({"\u101c\u1004\u103a\u1038"}));
  EXPECT_EQ(entry.at("content").at("source"), (Json{{"description", "A swordsman."}, {"summary", "Sum"}}));
  const Json& records = written.at("changeRecords");
  ASSERT_EQ(records.size(), 2u);
  // Both records and the proposal's updatedAt (checked below) share one timestamp, so the whole
  // accept is stamped once.
  EXPECT_EQ(records[0].at("changedAt"), records[1].at("changedAt"));
  EXPECT_EQ(records[0].at("reason"), "Accepted world extraction proposal");
  EXPECT_EQ(records[1].at("reason"), "Merged world entry target fill");
  // The returned record id is the later one, from the fill merge, not the accept write.
  EXPECT_EQ(accepted->at("changeRecordId"), records[1].at("id"));
  EXPECT_EQ(accepted->at("targetFill"), (Json{{"ok", true}, {"skipped", false}, {"source", "ai"}}));
  EXPECT_EQ(accepted->at("proposal").at("status"), "accepted");
  EXPECT_EQ(accepted->at("proposal").at("updatedAt"), records[0].at("changedAt"));

  // Captured as text so the repeat accept is compared byte for byte, not just as equal Json.
  const std::string before = bible_text();
  auto again = accept("w1", recording_fill(kTargetFill));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->at("idempotent"), true);
  EXPECT_TRUE(again->at("changeRecordId").is_null());
  EXPECT_EQ(again->at("appliedEntry"), entry);
  EXPECT_EQ(bible_text(), before);
  EXPECT_EQ(fill_requests_.size(), 1u);
  EXPECT_EQ(bible_text().find(kPlantedKey), std::string::npos);
}

// Each refusal must return its exact message without creating world-bible.json or calling the fill
// pass. The order of checks shows in the cases: a blank path is reported before an unknown id is
// looked up. Project ids are compared exactly, so "P" does not match "p". An accepted row whose
// entry has no id has no entry to find in the bible.
TEST_F(WorldCommandsTest, AcceptRefusalsLeaveEverythingAsItWas) {
  store({row("blocked", "blocked"), row("rejected", "rejected"), row("mine"),
         row("nameless", "accepted", "c1", Json{{"name", "Nobody"}})});
  struct Refusal {
    const char* name;
    std::string id;
    std::string project_id;
    std::string path;
    std::string error;
  };
  const std::vector<Refusal> refusals = {
      {"blank path first", "unknown", "p", "  ", "projectPath is required."},
      {"unknown id", "unknown", "p", path(), "Query returned no rows"},
      {"project compared by bytes", "mine", "P", path(), "Proposal does not belong to this project."},
      {"rejected", "rejected", "p", path(), "Proposal was rejected."},
      {"blocked", "blocked", "p", path(), "Proposal is not pending (status: blocked)."},
      {"accepted under a name only", "nameless", "p", path(),
       "Proposal already accepted but entry is missing from world-bible.json."},
  };
  for (const Refusal& refusal : refusals) {
    auto answer = accept_world_extraction_proposal_with(**db_, refusal.project_id, refusal.id, refusal.path,
                                                        std::nullopt, recording_fill(kTargetFill));
    ASSERT_FALSE(answer) << refusal.name;
    EXPECT_EQ(answer.error(), refusal.error) << refusal.name;
  }
  // None of the refusals wrote the file or called the fill pass.
  EXPECT_FALSE(std::filesystem::exists(project_ / "world-bible.json"));
  EXPECT_TRUE(fill_requests_.empty());

  // A truncated bible must fail parsing before anything is changed: the file stays byte-identical
  // and the row stays pending.
  write_file(project_ / "world-bible.json", "{\"entries\": [");
  auto damaged = accept("mine", recording_fill(kTargetFill));
  ASSERT_FALSE(damaged);
  // rfind with position 0 tests for a prefix, since the parser's own message follows it.
  EXPECT_EQ(damaged.error().rfind("world-bible.json is not valid JSON (", 0), 0u) << damaged.error();
  EXPECT_EQ(bible_text(), "{\"entries\": [");
  EXPECT_EQ(status_of("mine"), "pending");
}

// A fill that is skipped or returns an empty patch still accepts the proposal. Its outcome is only
// reported in targetFill, and no fill record is added.
TEST_F(WorldCommandsTest, AcceptTargetFillSkipsAndFailures) {
  // The rows cover an empty chapter id, a run with provider HTTP switched off, a whitespace-only
  // patch, and chapter c9, which is not in the index.
  store({row("nochapter", "pending", ""), row("switched"), row("empty"), row("unknown", "pending", "c9")});
  auto no_chapter = accept("nochapter", recording_fill(kTargetFill));
  ASSERT_TRUE(no_chapter) << no_chapter.error();
  EXPECT_EQ(no_chapter->at("targetFill"),
            (Json{{"error", "No chapter id on proposal."}, {"ok", false}, {"skipped", true}}));
  // Only the accept record: the skipped fill adds none.
  EXPECT_EQ(bible().at("changeRecords").size(), 1u);
  {
    // ScopedEnv restores the variable when the block ends, so later accepts in this test run with
    // HTTP enabled.
    ScopedEnv off("TAL_MOSK_NATIVE_PROVIDER_HTTP", "0");
    auto switched = accept("switched", recording_fill(kTargetFill));
    ASSERT_TRUE(switched) << switched.error();
    EXPECT_EQ(switched->at("targetFill").at("error"), "Native provider HTTP is disabled — target fill was skipped.");
    EXPECT_EQ(status_of("switched"), "accepted");
  }
  // Neither skip reached the fill pass.
  EXPECT_TRUE(fill_requests_.empty());

  const std::size_t records = bible().at("changeRecords").size();
  // A patch whose only target form is a single space counts as empty.
  auto empty = accept("empty", recording_fill(Json{{"ok", false}, {"patch", {{"naming", {{"targetForms", {" "}}}}}}}));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->at("targetFill"),
            (Json{{"error", "Target fill returned an empty patch."}, {"ok", false}, {"skipped", false}}));
  // The entry was written (one record) but the empty fill added none.
  EXPECT_EQ(bible().at("changeRecords").size(), records + 1);

  auto unknown = accept("unknown", recording_fill(kTargetFill));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "No chapters matched the requested ids.");
  EXPECT_EQ(status_of("unknown"), "pending");
  EXPECT_EQ(bible().at("changeRecords").size(), records + 2);
}

// Each pair maps a raw fill result to its normalised summary. A non-object becomes an empty-patch
// error. skipped true becomes "already complete" and keeps provider. A non-empty patch with ok
// false and blocked issues becomes ok true, carrying the message (untrimmed) of the issue that has
// one. An error with an empty patch is trimmed and prefixed. A non-boolean ok with a patch becomes
// ok true, and fillAttempts is carried over.
TEST(WorldTargetFillSummary, Shapes) {
  const Json blocked_issue{{"issues", {Json{{"severity", "blocked"}}, Json{{"severity", "blocked"}, {"message", " m "}}}}};
  const std::vector<std::pair<Json, Json>> rows = {
      {Json(3), Json{{"error", "Target fill returned an empty patch."}, {"ok", false}, {"skipped", false}}},
      {Json{{"skipped", true}, {"ok", true}, {"provider", nullptr}},
       Json{{"error", "Target fields were already complete."}, {"ok", true}, {"skipped", true}, {"provider", nullptr}}},
      {Json{{"ok", false}, {"fillHarness", blocked_issue}, {"patch", kTargetFill.at("patch")}},
       Json{{"error", " m "}, {"ok", true}, {"skipped", false}}},
      {Json{{"ok", false}, {"error", " Local AI error: 400 bad request "}, {"patch", Json::object()}},
       Json{{"error", "Target names were not filled: Local AI error: 400 bad request"}, {"ok", false},
            {"skipped", false}}},
      {Json{{"ok", "yes"}, {"patch", kTargetFill.at("patch")}, {"fillAttempts", 2}},
       Json{{"ok", true}, {"skipped", false}, {"fillAttempts", 2}}},
  };
  for (const auto& [result, expected] : rows) EXPECT_EQ(shape_target_fill_result(result), expected) << result.dump();
}

// A blank path is refused before any file is created. The first change creates the entry at
// version 1 and returns six keys, including the id of the last change record.
TEST_F(WorldCommandsTest, ManualChangesAndTheirRefusals) {
  EXPECT_EQ(refused("apply_world_entry_change", {{"projectPath", "  "}, {"entry", Json::object()}, {"reason", "r"}}),
            "projectPath is required.");
  EXPECT_FALSE(std::filesystem::exists(project_ / "world-bible.json"));

  const Json first = ok("apply_world_entry_change",
                        {{"projectPath", path()}, {"entry", {{"id", "e-1"}, {"canonicalName", "Mira"}}},
                         {"reason", "hand edit"}});
  EXPECT_EQ(first.size(), 6u);
  EXPECT_EQ(first.at("appliedEntry").at("version"), 1);
  EXPECT_EQ(first.at("recalculationReminder"),
            "After confirmation, prompt previews, review issues, project health summaries, queued job readiness will "
            "be recalculated.");
  EXPECT_EQ(first.at("changeRecordId"), bible().at("changeRecords").back().at("id"));

  // Adds an extra top-level key to check that a later write keeps fields it does not manage.
  Json with_extra = bible();
  with_extra["worldEntitiesMigratedAt"] = "2026-01-01T00:00:00Z";
  write_file(project_ / "world-bible.json", with_extra.dump());
  // The new id e-5 carries the source form "mira", and the command merges it into the existing
  // Mira entry, which becomes version 2. It still reports an error, because no entry with id e-5
  // is in the result. The merged file is written anyway, with the extra key kept.
  EXPECT_EQ(refused("apply_world_entry_change",
                    {{"projectPath", path()}, {"entry", {{"naming", {{"sourceForms", {"mira"}}}}, {"id", "e-5"}}},
                     {"reason", "absorbed"}}),
            "Applied entry missing from updated world bible.");
  const Json after = bible();
  EXPECT_EQ(after.at("entries").size(), 1u);
  EXPECT_EQ(after.at("entries").back().at("version"), 2);
  EXPECT_EQ(after.at("worldEntitiesMigratedAt"), "2026-01-01T00:00:00Z");

  // A non-object entry has no id and is refused.
  EXPECT_EQ(refused("apply_world_entry_change", {{"projectPath", path()}, {"entry", 5}, {"reason", "r"}}),
            "World entry id is required.");
  // Only a project folder gets a World Bible: an existing folder without
  // project.json is left untouched by a change and by an accept.
  testing::TempDir elsewhere;
  constexpr const char* kNotAProject = "projectPath is not a Tal Mosk Studio project (missing project.json).";
  // A folder without project.json is refused with this message, both by a change and by an accept.
  // The accept leaves its row pending and the folder empty.
  EXPECT_EQ(refused("apply_world_entry_change",
                    {{"projectPath", elsewhere.path().string()}, {"entry", {{"id", "x"}}}, {"reason", "r"}}),
            kNotAProject);
  store({row("outside")});
  auto outside = accept_world_extraction_proposal_with(**db_, "p", "outside", elsewhere.path().string(), std::nullopt,
                                                       recording_fill(kTargetFill));
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), kNotAProject);
  EXPECT_EQ(status_of("outside"), "pending");
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
  // Invalid bible text is refused before any write, and the file is left as it was.
  write_file(project_ / "world-bible.json", "not json");
  EXPECT_EQ(refused("apply_world_entry_change", {{"projectPath", path()}, {"entry", {{"id", "x"}}}, {"reason", "r"}})
                .rfind("world-bible.json is not valid JSON (", 0),
            0u);
  EXPECT_EQ(bible_text(), "not json");
}

// Deepest nesting of arrays and objects in `text` (brackets inside strings
// do not count).
std::size_t nesting_of(const std::string& text) {
  // depth and deepest are counted only outside strings, so quoted brackets do not count.
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (in_string) {
      // Skips the character after a backslash, so an escaped quote does not end the string.
      if (c == '\\') ++at;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// Checks that file size and nesting stay bounded per change, however long the history is. Records
// must not embed earlier history.
TEST_F(WorldCommandsTest, ChangeHistoryGrowsLinearly) {
  // 1,999 edits of one entry merged in memory, each handing back the entry's
  // history as an editor does (moved, not copied, to keep the test fast), then
  // the 2,000th through the command, which reads and writes the file.
  Json bible = Json::object();
  Json history = Json::array();
  constexpr int kChanges = 2000;
  for (int change = 1; change < kChanges; ++change) {
    Json edited{{"id", "e-1"}, {"canonicalName", "Mira"}, {"description", "Edit " + std::to_string(change)},
                {"changeRecords", std::move(history)}};
    auto merged = merge_world_entry_into_bible(std::move(bible), std::move(edited), "hand edit", "1");
    ASSERT_TRUE(merged) << merged.error();
    bible = std::move(merged->bible);
    // Moves the records out of the merged entry so the next edit can hand them back without a
    // copy.
    history = std::move(bible.at("entries").back().at("changeRecords"));
  }
  // Puts a copy back, because the history is moved again into the command's input below.
  bible.at("entries").back()["changeRecords"] = history;
  write_file(project_ / "world-bible.json", bible.dump(2));
  const Json last = ok("apply_world_entry_change",
                       {{"projectPath", path()},
                        {"entry", {{"id", "e-1"}, {"canonicalName", "Mira"}, {"changeRecords", std::move(history)}}},
                        {"reason", "last"}});
  // 1,999 in-memory merges plus this command give version 2,000.
  EXPECT_EQ(last.at("appliedEntry").at("version"), kChanges);

  // Linear: a change adds its record twice, each with the entry's fields
  // before and after it (about 2.6 KB here), whatever history came before.
  const std::string text = bible_text();
  // The bound is 2,000 × 3 × 1,024 = 6,144,000 bytes, about 3 KB per change, enough for two copies
  // of a record of about 2.6 KB.
  EXPECT_LT(text.size(), static_cast<std::size_t>(kChanges) * 3 * 1024);
  // Shallow nesting shows that no record holds an earlier history.
  EXPECT_LT(nesting_of(text), 10u);
  const Json saved = Json::parse(text);
  const Json& own = saved.at("entries").back().at("changeRecords");
  ASSERT_EQ(own.size(), static_cast<std::size_t>(kChanges));
  // The bible-level list equals the entry's own list, which is how each record appears twice.
  EXPECT_EQ(saved.at("changeRecords"), own);
  EXPECT_EQ(own.front().at("after").at("description"), "Edit 1");
  // The last record's before is version 1,999 and holds no changeRecords, so records stay flat.
  EXPECT_EQ(own.back().at("before").at("version"), kChanges - 1);
  EXPECT_FALSE(own.back().at("before").contains("changeRecords"));
  EXPECT_FALSE(own.back().at("after").contains("changeRecords"));
  // Opening the workspace returns all 2,000 records.
  const Json opened = ok("load_project_workspace", {{"projectPath", path()}});
  EXPECT_EQ(opened.at("worldBible").at("changeRecords").size(), static_cast<std::size_t>(kChanges));
}

// The loader must strip nested history, and the next write must save flat records and back up the
// old text first.
TEST_F(WorldCommandsTest, NestedHistoryOfOlderFilesLoadsAndIsFlattenedOnWrite) {
  // As files were written before records were kept flat: a record's `before`
  // carries the entry's history, three levels deeper with each change; 200
  // changes nest past 600 levels. (Here each `before` holds only the record
  // before it, so the file stays small.)
  Json record = Json::object();
  for (int change = 1; change <= 200; ++change) {
    // Each before holds the previous record, adding three levels per change (record, before, its
    // changeRecords array). Over 200 changes that is past 600 levels.
    const Json earlier = change == 1 ? Json::array() : Json::array({record});
    record = Json{{"id", "r" + std::to_string(change)}, {"entryId", "e-1"}, {"changedAt", "1"}, {"reason", "old"},
                  {"before", {{"id", "e-1"}, {"canonicalName", "Mira"}, {"version", change - 1}, {"changeRecords", earlier}}},
                  {"after", {{"id", "e-1"}, {"canonicalName", "Mira"}, {"version", change}, {"changeRecords", Json::array()}}},
                  {"recalculationStatus", "pending"}};
  }
  const Json planted{{"promptMemory", "memo"},
                     {"entries", {{{"id", "e-1"}, {"canonicalName", "Mira"}, {"version", 200},
                                   {"changeRecords", {record}}}}},
                     {"changeRecords", {record}}};
  const std::string planted_text = planted.dump(2);
  ASSERT_GT(nesting_of(planted_text), 600u);
  write_file(project_ / "world-bible.json", planted_text);

  const Json opened = ok("load_project_workspace", {{"projectPath", path()}});
  const Json& loaded = opened.at("worldBible").at("changeRecords").at(0);
  EXPECT_EQ(loaded.at("id"), "r200");
  // Loading drops changeRecords from before, leaving only the entry's fields.
  EXPECT_EQ(loaded.at("before"), (Json{{"id", "e-1"}, {"canonicalName", "Mira"}, {"version", 199}}));

  const Json changed = ok("apply_world_entry_change",
                          {{"projectPath", path()}, {"entry", {{"id", "e-1"}, {"canonicalName", "Mira Vale"}}},
                           {"reason", "rename"}});
  // The stored version 200 is bumped, so the old history counts toward the new version.
  EXPECT_EQ(changed.at("appliedEntry").at("version"), 201);
  const std::string text = bible_text();
  EXPECT_LT(nesting_of(text), 10u);
  const Json saved = Json::parse(text);
  EXPECT_EQ(saved.at("promptMemory"), "memo");
  // The old record r200, now flat, and the record for this rename.
  ASSERT_EQ(saved.at("changeRecords").size(), 2u);
  EXPECT_EQ(saved.at("changeRecords").at(0).at("after"),
            (Json{{"id", "e-1"}, {"canonicalName", "Mira"}, {"version", 200}}));
  // The original text is kept byte for byte in a backup named after the pinned time.
  EXPECT_EQ(read_file(project_ / ".tal-mosk/backups" / (std::string("world-bible.json-") + testing::kPinnedTime + ".bak")),
            planted_text);
}

// Two writers each update their own entry five times while a third thread accepts w1. Ten manual
// records plus the accept and fill records make 12, and m0, m1 and Lin make 3 entries. A lost
// update between writers would drop a record or an entry.
TEST_F(WorldCommandsTest, ConcurrentChangesAndAcceptsKeepEveryRecord) {
  store({row("w1")});
  constexpr int kWriters = 2;
  constexpr int kRounds = 5;
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int writer = 0; writer < kWriters; ++writer) {
    // writer is captured by value because the loop variable changes while the thread runs.
    threads.emplace_back([&, writer] {
      for (int round = 0; round < kRounds; ++round) {
        const Json entry{{"id", "m" + std::to_string(writer)}, {"canonicalName", "Manual " + std::to_string(writer)}};
        if (!apply_world_entry_change(path(), entry, "hand edit")) ++failures;
      }
    });
  }
  threads.emplace_back([&] {
    if (!accept("w1", [](const Json&) -> core::Result<Json> { return kTargetFill; })) ++failures;
  });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(bible().at("changeRecords").size(), static_cast<std::size_t>(kWriters * kRounds + 2));
  EXPECT_EQ(bible().at("entries").size(), 3u);
}

// A child process runs one extraction and prints "answered" once the provider has replied, and is
// then killed. The in-process run must reuse the kept answer without a second request, and delete
// it after reading.
TEST_F(WorldCommandsTest, AnExtractionKilledAfterTheAnswerIsNotPaidForAgain) {
  (void)kNoProxy;
  testing::MockProviderServer provider{testing::MockProviderServer::Options{.kind = testing::MockProviderServer::Kind::Local}};
  provider.reply_json("/v1/chat/completions",
                      world_pass::pass_requests::chat_reply(R"({"proposals":[{"canonicalName":"Lin","type":"character",)"
                                                R"("sourceQuote":"Lin drew his sword","confidence":"inferred",)"
                                                R"("content":{"source":{"description":"A swordsman."}}}]})"));
  // maxAttempts 1 keeps the request count exact for the assertion that follows.
  const Json settings{{"aiProvider", "local"}, {"localServerPort", provider.port()},
                      {"activeLocalModelId", "llama-3"}, {"providerRetry", {{"maxAttempts", 1}}}};
  constexpr const char* kSource = "Lin drew his sword.";
  {
    testing::ChildProcess driver(
        {testing::world_extract_driver_path(), db_->db_path().string(), path(), "c1", kSource, settings.dump()});
    ASSERT_EQ(driver.next_line(), "answered");
    // SIGKILL cannot be caught, so the driver stops without storing its proposals or cleaning up.
    driver.stop(SIGKILL);
  }
  ASSERT_EQ(provider.requests().size(), 1u);

  auto extracted = world_pass::extract_world_proposals_for_chapter(**db_, "book", path(), "c1", "Chapter", kSource, std::nullopt,
                                                       settings);
  ASSERT_TRUE(extracted) << extracted.error();
  EXPECT_EQ(provider.requests().size(), 1u) << "the kept answer is used, not bought again";
  EXPECT_EQ(extracted->at("result").at("insertedCount"), 1);
  const std::filesystem::path kept = project_ / ".tal-mosk" / "world-extraction";
  // Either no directory was made or it was emptied after the answer was used.
  EXPECT_TRUE(!std::filesystem::exists(kept) || std::filesystem::is_empty(kept)) << "dropped once read";

  // A run whose proposal stays blocked (its empty description) queues it
  // blocked with its reason and leaves no answer behind: once the row is
  // rejected, the next run of the chapter asks the model again.
  constexpr const char* kOther = "Mei crossed the river.";
  // Every round of the failing run (its repair rounds too) gets the same answer.
  const std::string blocked = world_pass::pass_requests::chat_reply(
                                  R"({"proposals":[{"canonicalName":"Mei","type":"character",)"
                                  R"("sourceQuote":"Mei crossed the river","confidence":"inferred",)"
                                  R"("content":{"source":{"description":""}}}]})")
                                  .dump();
  // Answers every request with the same body, so repair rounds of the run are blocked too.
  provider.respond_with("/v1/chat/completions",
                        [&](const testing::RecordedRequest&) { return testing::MockReply{.body = blocked}; });
  auto failed = world_pass::extract_world_proposals_for_chapter(**db_, "book", path(), "c2", "Chapter", kOther,
                                                                std::nullopt, settings);
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_EQ(failed->at("result").at("blockedCount"), 1);
  auto blocked_rows = db::list_full_world_extraction_proposal_rows(**db_, "book", "blocked");
  ASSERT_TRUE(blocked_rows && blocked_rows->size() == 1u);
  EXPECT_EQ(blocked_rows->front().at("harness").at("reasons"),
            Json::array({"Proposal \"Mei\" is missing English prose in content.source.description."}));
  // Rejecting the blocked row clears the way for a fresh extraction of c2.
  ok("reject_world_extraction_proposal", {{"proposalId", blocked_rows->front().at("id")}});
  const std::size_t calls = provider.requests().size();
  provider.respond_with("/v1/chat/completions", {});
  provider.reply_json("/v1/chat/completions",
                      world_pass::pass_requests::chat_reply(R"({"proposals":[{"canonicalName":"Mei","type":"character",)"
                                                R"("sourceQuote":"Mei crossed the river","confidence":"inferred",)"
                                                R"("content":{"source":{"description":"A ferry girl."}}}]})"));
  auto retried = world_pass::extract_world_proposals_for_chapter(**db_, "book", path(), "c2", "Chapter", kOther,
                                                                 std::nullopt, settings);
  // No kept answer was left by the blocked run, so the model is asked again.
  EXPECT_GT(provider.requests().size(), calls) << "the model is asked again";
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ(retried->at("result").at("insertedCount"), 1);
}

// The default count and list exclude rejected rows (a, b and c give 3). An empty status matches
// nothing rather than everything. Rejecting an accepted row succeeds and can be repeated with the
// same answer, while an unknown id is refused.
TEST_F(WorldCommandsTest, ListCountAndReject) {
  store({row("a"), row("b", "blocked"), row("c", "accepted"), row("d", "rejected")});
  EXPECT_EQ(ok("count_world_extraction_proposals", {{"projectId", "p"}}), (Json{{"count", 3}, {"success", true}}));
  EXPECT_EQ(ok("count_world_extraction_proposals", {{"projectId", "p"}, {"status", ""}}).at("count"), 0);
  EXPECT_EQ(ok("count_world_extraction_proposals", {{"projectId", "none"}}).at("count"), 0);
  const Json listed = ok("list_world_extraction_proposals", {{"projectId", "p"}, {"status", "rejected"}});
  ASSERT_EQ(listed.at("proposals").size(), 1u);
  // Without detail the entry is reduced to seven fields; with detail true the full entry, summary
  // included, comes back.
  EXPECT_EQ(listed.at("proposals")[0].at("entry").size(), 7u);
  const Json full = ok("list_world_extraction_proposals", {{"projectId", "p"}, {"detail", true}});
  EXPECT_EQ(full.at("proposals").size(), 3u);
  EXPECT_EQ(full.at("proposals")[0].at("entry").at("content").at("source").at("summary"), "Sum");

  EXPECT_EQ(ok("reject_world_extraction_proposal", {{"proposalId", "c"}}),
            (Json{{"proposalId", "c"}, {"success", true}}));
  EXPECT_EQ(ok("reject_world_extraction_proposal", {{"proposalId", "c"}}).at("proposalId"), "c");
  EXPECT_EQ(ok("count_world_extraction_proposals", {{"projectId", "p"}}).at("count"), 2);
  EXPECT_EQ(refused("reject_world_extraction_proposal", {{"proposalId", "zz"}}), "Proposal not found: zz");
}

// Chapter ids are resolved before the provider switch is checked. An empty or unknown list reports
// no matching chapters even with HTTP off, and only a known chapter reaches the disabled-HTTP
// error. No bible is written either way.
TEST_F(WorldCommandsTest, TranslateReadsChaptersBeforeTheSwitch) {
  const Json base{{"projectId", "p"}, {"projectPath", path()}, {"entry", {{"id", "e"}}}, {"settings", Json::object()}};
  Json none = base;
  none["chapterIds"] = Json::array();
  EXPECT_EQ(refused("translate_world_entry_from_chapters", none), "No chapters matched the requested ids.");
  ScopedEnv off("TAL_MOSK_NATIVE_PROVIDER_HTTP", "false");
  Json unknown = base;
  unknown["chapterIds"] = {"c9"};
  EXPECT_EQ(refused("translate_world_entry_from_chapters", unknown), "No chapters matched the requested ids.");
  Json known = base;
  known["chapterIds"] = {"c1"};
  EXPECT_EQ(refused("translate_world_entry_from_chapters", known),
            "Native provider HTTP is disabled (TAL_MOSK_NATIVE_PROVIDER_HTTP=0). Production requires the native host.");
  EXPECT_FALSE(std::filesystem::exists(project_ / "world-bible.json"));
}

// Keys in extra overwrite the defaults through update, which is how chapters set ok false or
// negative counts.
Json pass_result(std::vector<Json> proposals, Json extra = Json::object()) {
  Json result{{"ok", true}, {"runId", "pass-run"}, {"proposals", std::move(proposals)}, {"skippedExisting", 1},
              {"jsonSalvaged", false}};
  result.update(extra);
  return result;
}

// Single-chapter runs store their rows right away. The batch stores rows once at the end, stamps
// them with its own run id and turns per-chapter failures into chapterErrors instead of failing.
TEST_F(WorldCommandsTest, ExtractionStoresOnceAtTheEnd) {
  std::vector<Json> requests;
  // Chapter c2's pass leaves a proposal blocked (ok false without error, its
  // rows with it); c4's gives no rows at all, its last round blocked.
  const WorldPass pass = [&](const Json& request) -> core::Result<Json> {
    requests.push_back(request);
    const std::string chapter = request.at("chapterId");
    // ok false with rows: the blocked row is still stored as blocked.
    if (chapter == "c2") return pass_result({row("x2", "blocked", "c2")}, {{"ok", false}});
    if (chapter == "c3") return core::fail("provider down");
    if (chapter == "c4") {
      Json bare{{"ok", false},
                {"harness", {{"issues", {{{"code", "world.extract.empty"}, {"severity", "blocked"},
                                          {"message", "Extraction returned no proposals."}}}}}}};
      return bare;
    }
    Json first = row("x1", "pending", chapter);
    // Two copies of x1 and a non-object, with a negative skippedExisting and a salvaged flag, to
    // test how the batch totals them.
    return pass_result({first, first, Json("odd")}, {{"skippedExisting", -1}, {"jsonSalvaged", true}});
  };
  // The blocked row is queued as blocked: one entity's failed check fails nothing.
  auto single = extract_world_proposals_for_chapter_with(**db_, "p", path(), "c2", "Two", "Rain.", std::nullopt,
                                                         Json::object(), pass);
  ASSERT_TRUE(single) << single.error();
  EXPECT_EQ(single->at("result").at("insertedCount"), 1);
  EXPECT_EQ(single->at("result").at("blockedCount"), 1);
  // Passing std::nullopt for the translation sends null to the pass.
  EXPECT_TRUE(requests.back().at("translatedText").is_null());
  EXPECT_EQ(status_of("x2"), "blocked");
  auto none = extract_world_proposals_for_chapter_with(**db_, "p", path(), "c4", "Four", "Rain.", std::nullopt,
                                                       Json::object(), pass);
  ASSERT_FALSE(none);
  // The message is "World extraction failed." followed by the blocked issue's message.
  EXPECT_EQ(none.error(), "World extraction failed. Extraction returned no proposals.");
  // Only the blocked x2 is queued by now, since c4 stored nothing.
  EXPECT_EQ(ok("count_world_extraction_proposals", {{"projectId", "p"}}).at("count"), 1);

  const std::vector<Json> chapters = {Json{{"chapterId", "c1"}, {"chapterTitle", "One"}, {"translatedText", 4}},
                                      Json{{"chapterId", "c2"}, {"chapterTitle", "Two"}},
                                      Json{{"chapterId", "c3"}}, Json{{"chapterId", "c4"}, {"chapterTitle", "Four"}}};
  auto batch = extract_world_proposals_for_chapters_with(**db_, "p", path(), chapters, Json::object(), pass);
  ASSERT_TRUE(batch) << batch.error();
  const Json& result = batch->at("result");
  EXPECT_EQ(result.at("runId").get<std::string>().rfind("world-batch-", 0), 0u);
  EXPECT_EQ(result.at("chapterErrors"),
            Json::array({"\"\": provider down", "\"Four\": World extraction failed. Extraction returned no proposals."}));
  // proposalCount counts every proposal returned, duplicates and non-objects included.
  EXPECT_EQ(result.at("perChapter")[0].at("proposalCount"), 3);
  EXPECT_EQ(result.at("perChapter")[1].at("proposalCount"), 1);
  EXPECT_EQ(result.at("perChapter")[1].at("blockedCount"), 1);
  EXPECT_EQ(result.at("perChapter")[3], (Json{{"chapterId", "c4"}, {"error", "World extraction failed. Extraction returned no proposals."},
                                             {"ok", false}, {"proposalCount", 0}}));
  EXPECT_EQ(result.at("blockedCount"), 1);
  EXPECT_EQ(result.at("skippedExisting"), 1) << "c2's 1; c1's -1 adds nothing";
  EXPECT_EQ(result.at("jsonSalvaged"), true);
  EXPECT_EQ(result.at("insertedCount"), 2);
  EXPECT_EQ(result.at("skippedDuplicates"), 2) << "x1 twice, and x2 already queued by the single run";
  EXPECT_FALSE(result.contains("proposals"));
  // Index 2 is c1's request in the batch, after the single c2 and c4 runs, and a non-string
  // translation is passed through unchanged.
  EXPECT_EQ(requests[2].at("translatedText"), 4);
  const auto stored = db::load_world_extraction_proposal_row(**db_, "x1");
  // Stored rows carry the batch run id, not the pass's "pass-run".
  EXPECT_EQ(stored->at("runId"), result.at("runId"));

  // With HTTP off, a non-empty batch is refused, but an empty chapter list still succeeds with
  // nothing inserted, so that case returns before the switch is checked.
  ScopedEnv off("TAL_MOSK_NATIVE_PROVIDER_HTTP", "0");
  EXPECT_EQ(extract_world_proposals_for_chapters_with(**db_, "p", path(), chapters, Json::object(), pass).error(),
            "Native provider HTTP is disabled (TAL_MOSK_NATIVE_PROVIDER_HTTP=0). Production requires the native host.");
  auto empty = extract_world_proposals_for_chapters_with(**db_, "p", path(), {}, Json::object(), pass);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->at("result").at("insertedCount"), 0);
  EXPECT_EQ(extract_world_proposals_for_chapters_with(**db_, "p", " ", {}, Json::object(), pass).error(),
            "projectPath is required.");
}

// The first pass, the fill, answers ok false with a saved lastPatch and fillAttempts 2, or with no
// state for entry id missing-state. The second pass applies that patch to the proposal and checks
// that fillAttempts was passed on. The third pass must never be reached.
TEST_F(WorldCommandsTest, RepairModesAndWriteBack) {
  store({row("a"), row("b", "accepted"), row("nochapter", "pending", ""), row("other")});
  // A row of project q, used to check that repair refuses ids from another project.
  ASSERT_TRUE(db::write_world_extraction_proposal_rows(**db_, {[] {
    Json foreign = row("foreign");
    foreign["projectId"] = "q";
    return foreign;
  }()}));
  int fills = 0;
  const WorldRepairPasses passes{
      [&](const Json& request) -> core::Result<Json> {
        ++fills;
        if (request.at("entry").at("id") == "missing-state") return Json{{"ok", false}, {"error", "prep"}};
        return Json{{"ok", false}, {"state", {{"lastPatch", {{"naming", {{"targetForms", {"T"}}}}}}, {"fillAttempts", 2}}}};
      },
      [&](const Json& input) -> core::Result<Json> {
        EXPECT_EQ(input.at("fillAttempts"), 2);
        Json entry = input.at("proposal").at("entry");
        entry["naming"] = input.at("patch").at("naming");
        return Json{{"id", input.at("proposal").at("id")}, {"entry", entry}, {"harness", {{"blocked", false}}}};
      },
      [](const Json&) -> core::Result<Json> { return core::fail("unused"); }};

  // One foreign id refuses the whole call, and a listed before it is left unchanged, so ownership
  // is checked before any repair.
  EXPECT_EQ(repair_world_extraction_proposals_with(**db_, "p", path(), {"a", "foreign"}, Json(), std::nullopt, passes)
                .error(),
            "Proposal foreign does not belong to this project.");
  EXPECT_EQ(status_of("a"), "pending");

  // In mode FULL the accepted row and the row without a chapter become blocked, nothing is
  // repaired and the fill pass is never called.
  auto none = repair_world_extraction_proposals_with(**db_, "p", path(), {"a", "b", "nochapter"}, Json(),
                                                     std::string("FULL"), passes);
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, (Json{{"result", {{"ok", false}, {"repairedCount", 0}}}, {"success", true}}));
  EXPECT_EQ(status_of("b"), "blocked");
  EXPECT_EQ(status_of("nochapter"), "blocked");
  EXPECT_EQ(fills, 0);

  // The repeated a is repaired with the target form from lastPatch and returns to pending.
  // nochapter stays blocked, and repairedCount is 2 for the three ids.
  auto filled = repair_world_extraction_proposals_with(**db_, "p", path(), {"a", "nochapter", "a"}, Json(),
                                                       std::nullopt, passes);
  ASSERT_TRUE(filled) << filled.error();
  EXPECT_EQ(*filled, (Json{{"result", {{"ok", false}, {"repairedCount", 2}}}, {"success", true}}));
  const Json repaired = *db::load_world_extraction_proposal_row(**db_, "a");
  EXPECT_EQ(repaired.at("status"), "pending");
  EXPECT_EQ(repaired.at("entry").at("naming").at("targetForms"), Json::array({"T"}));
  EXPECT_EQ(status_of("nochapter"), "blocked");

  // A fill answer without state fails the whole call. other, listed first, keeps its status and
  // its original updatedAt, so no row is written until every repair succeeds.
  store({row("stateless", "blocked", "c1", Json{{"id", "missing-state"}, {"canonicalName", "S"}})});
  EXPECT_EQ(repair_world_extraction_proposals_with(**db_, "p", path(), {"other", "stateless"}, Json(), std::nullopt,
                                                   passes)
                .error(),
            "Fill repair missing state.");
  EXPECT_EQ(status_of("other"), "pending");
  EXPECT_EQ(db::load_world_extraction_proposal_row(**db_, "other")->at("updatedAt"), "1");
}

}  // namespace world_commands_test
}  // namespace talmosk::world_bible
