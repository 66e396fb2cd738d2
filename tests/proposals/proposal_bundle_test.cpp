// Pending-proposal bundles through the commands and the real sidecar: the
// export reads one project's store through the host, the import writes
// another's.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "proposals/proposal_bundle.hpp"
#include "db/pending_proposal_queries.hpp"
#include "db/pending_proposals.hpp"
#include "support/proposal_worker_fixture.hpp"

namespace talmosk::testing {
namespace proposal_bundle_test {

using core::Json;
namespace fs = std::filesystem;

// Chapter records get tier 2 and chapter ch-7; other kinds get tier 1 and a null chapterId. The
// payload text names the kind, so imported rows can be matched back.
Json proposal(std::string id, std::string project, std::string kind, std::string created) {
  return Json{{"id", std::move(id)},
              {"projectId", std::move(project)},
              {"kind", kind},
              {"tier", kind == "chapter" ? 2 : 1},
              {"createdAt", std::move(created)},
              {"summary", kind + " proposal"},
              {"chapterId", kind == "chapter" ? Json("ch-7") : Json()},
              {"payload", {{"text", "body of " + kind}}}};
}

class ProposalBundles : public ProposalWorkerTest {
 protected:
  // proj-a gets three records and a-gone is dismissed at 150, which leaves two waiting while
  // proj-b starts empty.
  void SetUp() override {
    ProposalWorkerTest::SetUp();
    source_ = make_project("source", "proj-a");
    target_ = make_project("target", "proj-b");
    auto db = store();
    for (const Json& record : {proposal("a-style", "proj-a", "style", "100"),
                               proposal("a-chapter", "proj-a", "chapter", "101"),
                               proposal("a-gone", "proj-a", "world", "102")}) {
      ASSERT_TRUE(db::upsert_pending_proposal(*db, record));
    }
    ASSERT_TRUE(*db::dismiss_pending_proposal(*db, "a-gone", "150"));
  }

  // Lists one project's stored records, which leave out dismissed ones, as the counts in these
  // tests show. A listing error fails the test and yields an empty list, so the caller carries on.
  std::vector<Json> waiting_of(const std::string& project_id) {
    auto db = store();
    auto records = db::list_pending_proposals(*db, {.project_id = project_id});
    EXPECT_TRUE(records) << records.error();
    return records ? *records : std::vector<Json>{};
  }

  // Copies the exported bundle to the same relative path in the target project, creating folders
  // and overwriting any earlier copy.
  void carry_bundle_to_target() {
    const fs::path to = fs::path(target_) / proposals::kProposalBundleRelativePath;
    fs::create_directories(to.parent_path());
    fs::copy_file(fs::path(source_) / proposals::kProposalBundleRelativePath, to,
                  fs::copy_options::overwrite_existing);
  }

  std::string source_;
  std::string target_;
};

// Only the two waiting records are written, a-style before a-chapter, with storageRef left out of
// each.
TEST_F(ProposalBundles, ExportWritesTheWaitingProposalsOnly) {
  const Json exported = ok("export_pending_proposals_bundle_command", {{"projectPath", source_}});
  EXPECT_EQ(exported["success"], true);
  EXPECT_EQ(exported["result"]["exported"], 2);
  EXPECT_EQ(exported["result"]["truncated"], false);
  const Json bundle = Json::parse(read_file(fs::path(source_) / proposals::kProposalBundleRelativePath));
  EXPECT_EQ(bundle["schema"], "tal-mosk.pending-proposals-bundle.v1");
  EXPECT_EQ(bundle["projectId"], "proj-a");
  ASSERT_EQ(bundle["proposals"].size(), 2u);
  EXPECT_EQ(bundle["proposals"][0]["id"], "a-style");
  EXPECT_EQ(bundle["proposals"][1]["id"], "a-chapter");
  EXPECT_FALSE(bundle["proposals"][0].contains("storageRef"));
}

TEST_F(ProposalBundles, ImportIntoAnotherProjectRoundTripsWithAndWithoutDryRun) {
  ok("export_pending_proposals_bundle_command", {{"projectPath", source_}});
  carry_bundle_to_target();

  // A dry run finds the bundle and counts two imports but stores nothing in proj-b.
  const Json rehearsal = ok("import_pending_proposals_bundle_command", {{"projectPath", target_}, {"dryRun", true}});
  EXPECT_EQ(rehearsal["result"]["found"], true);
  EXPECT_EQ(rehearsal["result"]["imported"], 2);
  EXPECT_TRUE(waiting_of("proj-b").empty());

  const Json run = ok("import_pending_proposals_bundle_command", {{"projectPath", target_}});
  EXPECT_EQ(run["result"]["ok"], true);
  EXPECT_EQ(run["result"]["imported"], 2);
  EXPECT_EQ(run["result"]["sourceProjectId"], "proj-a");

  // Records from another project come in under new ids. Their kind, payload text and createdAt are
  // carried over, and the source project keeps its two.
  const std::vector<Json> imported = waiting_of("proj-b");
  ASSERT_EQ(imported.size(), 2u);
  std::set<std::string> kinds;
  for (const Json& record : imported) {
    kinds.insert(record["kind"]);
    EXPECT_NE(record["id"], "a-style");  // the source project's rows keep their ids
    EXPECT_EQ(record["payload"]["text"], "body of " + record["kind"].get<std::string>());
    EXPECT_EQ(record["createdAt"], record["kind"] == "style" ? "100" : "101");
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"style", "chapter"}));
  EXPECT_EQ(waiting_of("proj-a").size(), 2u);

  // Opening the project imports again; nothing changes the second time.
  const Json again = ok("import_pending_proposals_bundle_command", {{"projectPath", target_}});
  // The repeat import counts both as already present and leaves every stored row equal to the
  // first result.
  EXPECT_EQ(again["result"]["imported"], 0);
  EXPECT_EQ(again["result"]["alreadyPresent"], 2);
  EXPECT_EQ(waiting_of("proj-b"), imported);
}

// Importing into the source project keeps its own ids, so both count as present. a-style keeps the
// promoted status set after the export, not the bundle's copy.
TEST_F(ProposalBundles, ImportIntoItsOwnProjectKeepsTheStoredRows) {
  ok("export_pending_proposals_bundle_command", {{"projectPath", source_}});
  auto db = store();
  ASSERT_TRUE(*db::mark_pending_proposal_promoted(*db, "a-style", "200"));
  const Json run = ok("import_pending_proposals_bundle_command", {{"projectPath", source_}});
  EXPECT_EQ(run["result"]["alreadyPresent"], 2);
  EXPECT_EQ((*db::get_pending_proposal(*db, "a-style"))["status"], "promoted");
}

// With no bundle file the import still succeeds, reporting found false and nothing imported.
TEST_F(ProposalBundles, AProjectWithoutABundleHasNothingToImport) {
  const Json run = ok("import_pending_proposals_bundle_command", {{"projectPath", target_}});
  EXPECT_EQ(run["result"]["found"], false);
  EXPECT_EQ(run["result"]["imported"], 0);
}

TEST_F(ProposalBundles, ABadBundleIsRefusedWithItsReason) {
  const fs::path bundle = fs::path(target_) / proposals::kProposalBundleRelativePath;
  struct Case {
    const char* content;
    const char* error;
  };
  // A wrong schema or a missing proposals list fails the whole command with that text.
  const Case cases[] = {
      {R"({"schema": "other", "proposals": []})", "Unsupported pending-proposals bundle schema."},
      {R"({"schema": "tal-mosk.pending-proposals-bundle.v1"})", "Pending-proposals bundle has no proposals list."},
  };
  for (const Case& c : cases) {
    write_file(bundle, c.content);
    EXPECT_EQ(invoke("import_pending_proposals_bundle_command", {{"projectPath", target_}}).error(), c.error);
  }
  // A well-formed bundle with bad records still succeeds, with ok false and each failure listed in
  // items. A record without a tier fails with the store's message, and a non-object fails the
  // text-id check.
  write_file(bundle, R"({"schema": "tal-mosk.pending-proposals-bundle.v1", "projectId": "x",
                        "proposals": [{"id": "r1", "kind": "style"}, 5]})");
  const Json partial = ok("import_pending_proposals_bundle_command", {{"projectPath", target_}});
  EXPECT_EQ(partial["result"]["ok"], false);
  EXPECT_EQ(partial["result"]["failed"], 2);
  EXPECT_EQ(partial["result"]["items"][0]["error"], "pending proposal tier is required");
  EXPECT_EQ(partial["result"]["items"][1]["error"], "A bundle proposal needs a text id.");

  // A blank id in the project's own bundle fails that record only; the rest still come in.
  write_file(bundle, R"({"schema": "tal-mosk.pending-proposals-bundle.v1", "projectId": "proj-b",
                        "proposals": [{"id": "  ", "kind": "style"},
                                      {"id": "b-style", "kind": "style", "tier": 1, "createdAt": "5"}]})");
  const Json own = ok("import_pending_proposals_bundle_command", {{"projectPath", target_}});
  EXPECT_EQ(own["result"]["failed"], 1);
  EXPECT_EQ(own["result"]["imported"], 1);
  EXPECT_EQ(own["result"]["items"][0]["error"], "A bundle proposal needs a text id.");
  // Because this bundle's projectId is proj-b, b-style keeps its own id.
  ASSERT_EQ(waiting_of("proj-b").size(), 1u);
  EXPECT_EQ(waiting_of("proj-b")[0]["id"], "b-style");
}

}  // namespace proposal_bundle_test
}  // namespace talmosk::testing
