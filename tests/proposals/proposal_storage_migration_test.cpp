// The proposal storage migration, run through the commands against the real
// sidecar, which reaches the host's pending-proposal store.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "db/pending_proposal_queries.hpp"
#include "db/pending_proposals.hpp"
#include "support/proposal_worker_fixture.hpp"

namespace talmosk::testing {
namespace proposal_storage_migration_test {

using core::Json;

// A fixed 36-character id written into the style proposal file, so the tests can check that an
// import keeps a file's own id and can plant a row with the same id under another project.
constexpr const char* kStyleId = "0b9f3c2e-1d4a-4c55-9a1e-7f0e2d3c4b5a";

// Builds one legacy project holding five files: a chapter proposal, a promoted style proposal, a
// file that is not JSON, a proposal of kind "note" and a .txt file. The tests expect four of them
// to count as legacy files (the .txt does not), with two to import and two to skip.
class ProposalStorageMigration : public ProposalWorkerTest {
 protected:
  void SetUp() override {
    ProposalWorkerTest::SetUp();
    // The returned path is the projectPath that every command in these tests receives.
    project_ = make_project("legacy", "proj-legacy");
    const std::filesystem::path folder(project_);
    // The rationale spans two lines and the run test expects the stored summary to be only "Batch
    // translation". createdAt is a string and is expected back unchanged.
    write_file(folder / "proposals/ch-1.json",
               R"({"kind": "chapter", "chapterId": "ch-1", "suggestedText": "Hello", "sourceHash": "abc",
                   "rationale": "Batch translation\nsecond line", "createdAt": "1600000000000"})");
    // Built with Json and dumped so kStyleId can be placed in it. Its status "promoted" is why the
    // run test finds it under the "promoted" status, with promotedAt kept.
    write_file(folder / "chat-output/style/tone.json",
               Json{{"id", kStyleId}, {"kind", "style"}, {"summary", "Warmer tone"}, {"status", "promoted"},
                    {"promotedAt", "1600000000500"}, {"createdAt", "1600000000100"}}
                   .dump());
    // Counted as a legacy file and planned as "skip", together with note.json below, which gives
    // the skipped count of 2.
    write_file(folder / "proposals/broken.json", "{ not json");
    write_file(folder / "proposals/note.json", R"({"kind": "note"})");
    write_file(folder / "proposals/readme.txt", "not a proposal file");
  }

  // The rows the store holds for the project, by legacy path.
  std::map<std::string, Json> stored_by_path(const std::string& status) {
    auto db = store();
    auto records = db::list_pending_proposals(*db, {.project_id = "proj-legacy", .status = status});
    EXPECT_TRUE(records) << records.error();
    std::map<std::string, Json> by_path;
    // Keyed by legacyRelativePath, so if two rows shared a path the later one would replace the
    // earlier in the map.
    for (const Json& record : *records) by_path[record["legacyRelativePath"].get<std::string>()] = record;
    return by_path;
  }

  std::string project_;
};

TEST_F(ProposalStorageMigration, InfoAndPlanDescribeTheLegacyFiles) {
  const Json info = ok("get_proposal_storage_migration_info_command", {{"projectPath", project_}});
  // The folders come back in this fixed order: proposals first, then chat-output.
  EXPECT_EQ(info["legacyFolders"], Json::array({"proposals", "chat-output"}));
  // ch-1, tone, broken and note make four; readme.txt is not counted and has no item in the plan
  // below.
  EXPECT_EQ(info["legacyFiles"], 4);
  EXPECT_EQ(info["toImport"], 2);
  EXPECT_EQ(info["skipped"], 2);
  EXPECT_EQ(info["needsMigration"], true);

  const Json plan = ok("plan_proposal_storage_migration_command", {{"projectPath", project_}});
  std::map<std::string, std::string> actions;
  // Collected into a map so the check does not depend on the order of the plan items.
  for (const Json& item : plan["items"]) actions[item["relativePath"]] = item["action"];
  EXPECT_EQ(actions, (std::map<std::string, std::string>{{"chat-output/style/tone.json", "import"},
                                                         {"proposals/broken.json", "skip"},
                                                         {"proposals/ch-1.json", "import"},
                                                         {"proposals/note.json", "skip"}}));
}

// The dry run reports what it would import (toImport 2) but imports nothing, and the store stays
// empty.
TEST_F(ProposalStorageMigration, ADryRunWritesNothingAndTheRunMovesEveryProposal) {
  const Json rehearsal = ok("migrate_proposal_storage_command", {{"projectPath", project_}, {"dryRun", true}});
  EXPECT_EQ(rehearsal["success"], true);
  EXPECT_EQ(rehearsal["result"]["dryRun"], true);
  EXPECT_EQ(rehearsal["result"]["imported"], 0);
  EXPECT_EQ(rehearsal["result"]["toImport"], 2);
  EXPECT_TRUE(stored_by_path("pending_human_promote").empty());

  const Json run = ok("migrate_proposal_storage_command", {{"projectPath", project_}});
  EXPECT_EQ(run["result"]["ok"], true);
  EXPECT_EQ(run["result"]["imported"], 2);
  EXPECT_EQ(run["result"]["failed"], 0);

  // The two imported rows split by status: the chapter waits in pending_human_promote and the
  // promoted style file lands in promoted. Each list holds exactly one row.
  const auto waiting = stored_by_path("pending_human_promote");
  ASSERT_EQ(waiting.size(), 1u);
  const Json& chapter = waiting.at("proposals/ch-1.json");
  EXPECT_EQ(chapter["kind"], "chapter");
  // The chapter row gets tier 2 and the style row tier 1.
  EXPECT_EQ(chapter["tier"], 2);
  EXPECT_EQ(chapter["chapterId"], "ch-1");
  EXPECT_EQ(chapter["summary"], "Batch translation");
  EXPECT_EQ(chapter["createdAt"], "1600000000000");
  EXPECT_EQ(chapter["payload"]["suggestedText"], "Hello");
  // The chapter file carried no id, so the row holds a generated 36-character id. The style row
  // instead keeps kStyleId from its file.
  EXPECT_EQ(chapter["id"].get<std::string>().size(), 36u);

  const auto promoted = stored_by_path("promoted");
  ASSERT_EQ(promoted.size(), 1u);
  const Json& style = promoted.at("chat-output/style/tone.json");
  EXPECT_EQ(style["id"], kStyleId);
  EXPECT_EQ(style["tier"], 1);
  EXPECT_EQ(style["promotedAt"], "1600000000500");

  // The files stay for the confirmations that still mark them.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(project_) / "proposals/ch-1.json"));

  // After the run both files count as alreadyMigrated. A second run imports nothing and leaves the
  // chapter row equal to the first run's row, generated id included.
  const Json again = ok("get_proposal_storage_migration_info_command", {{"projectPath", project_}});
  EXPECT_EQ(again["toImport"], 0);
  EXPECT_EQ(again["alreadyMigrated"], 2);
  EXPECT_EQ(again["needsMigration"], false);
  const Json rerun = ok("migrate_proposal_storage_command", {{"projectPath", project_}});
  EXPECT_EQ(rerun["result"]["imported"], 0);
  EXPECT_EQ(stored_by_path("pending_human_promote").at("proposals/ch-1.json"), chapter);
}

// A row with kStyleId already belongs to "someone-else". The run imports only the chapter, skips
// the style file with a reason, and leaves the row's projectId as it was.
TEST_F(ProposalStorageMigration, AnIdHeldByAnotherProjectIsNotTakenOver) {
  auto db = store();
  ASSERT_TRUE(db::upsert_pending_proposal(*db, {{"id", kStyleId}, {"projectId", "someone-else"}, {"kind", "style"},
                                                {"tier", 1}, {"createdAt", "1"}}));
  const Json run = ok("migrate_proposal_storage_command", {{"projectPath", project_}});
  EXPECT_EQ(run["result"]["imported"], 1);
  // Only the style item is checked. If it were absent from the items, none of the expectations
  // inside this loop would run.
  for (const Json& item : run["result"]["items"]) {
    if (item["relativePath"] != "chat-output/style/tone.json") continue;
    EXPECT_EQ(item["action"], "skip");
    EXPECT_EQ(item["reason"], std::string("Proposal id ") + kStyleId + " belongs to another project.");
  }
  EXPECT_EQ((*db::get_pending_proposal(*db, kStyleId))["projectId"], "someone-else");
}

// invoke is used here instead of ok so the error text can be read. A relative path and an empty
// path each fail with their own message.
TEST_F(ProposalStorageMigration, TheWorkerRefusesAPathThatIsNotAProjectFolder) {
  EXPECT_EQ(invoke("get_proposal_storage_migration_info_command", {{"projectPath", "relative/folder"}}).error(),
            "project path is not absolute");
  EXPECT_EQ(invoke("migrate_proposal_storage_command", {{"projectPath", ""}}).error(), "projectPath is required.");
}

}  // namespace proposal_storage_migration_test
}  // namespace talmosk::testing
