// The admin hand-off end to end: our worker talks to the admin test service
// on 127.0.0.1 with the token planted in the credential store; the token
// appears in no reply, record, app.db page or standard-error line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "db/publication.hpp"
#include "db/review_issues.hpp"
#include "db/run_traces.hpp"
#include "publication_fixture.hpp"
#include "support/admin_publication_server.hpp"

namespace talmosk::testing {
namespace handoff_test {

namespace fs = std::filesystem;
using core::Json;

// The token planted in the credential store and handed to the test server. The closing checks
// search standard error and the database files for this exact text, so it has to be text that
// would not turn up by chance.
constexpr const char* kToken = "tok-planted-5f1e9c";

// Each test starts from the publication project with the admin token planted under
// "admin-publication:default". The test server holds one novel whose twelve chapters adm-1 to
// adm-12 have orders 1 to 12, and these line up by order with the studio chapters c1 to c12.
class AdminHandoff : public PublicationProjectTest {
 protected:
  // The base class's SetUp runs first, and the secret and the novel are added after it.
  void SetUp() override {
    PublicationProjectTest::SetUp();
    plant_secret("admin-publication:default", kToken);
    Json chapters = Json::array();
    // Chapter n gets the admin id "adm-n" and order n. For example, n = 4 gives adm-4 with order
    // 4, which the alignment below is expected to pair with studio chapter c4.
    for (int n = 1; n <= 12; ++n) {
      chapters.push_back({{"adminChapterId", "adm-" + std::to_string(n)}, {"title", "Chapter " + std::to_string(n)},
                          {"order", n}});
    }
    admin_.add_novel({{"id", "novel-1"}, {"title", "The Harbour"}}, chapters);
  }

  // The studio-side list mirrors the admin chapters by order: c1 to c12 with orders 1 to 12. This
  // is why every alignment row below is required to come back "matched".
  Json studio_chapters() {
    Json list = Json::array();
    for (int n = 1; n <= 12; ++n) list.push_back({{"id", "c" + std::to_string(n)}, {"order", n}});
    return list;
  }

  // Members are initialised in declaration order, so admin_ must stay above url_. If url_ came
  // first, it would call base_url() on a server that has not been constructed yet.
  AdminPublicationServer admin_{kToken};
  std::string url_ = admin_.base_url();
  // Holds TAL_MOSK_BACKEND_EXE at backend_path() while the fixture lives. The address test
  // overrides it with its own ScopedEnv.
  ScopedEnv backend_{"TAL_MOSK_BACKEND_EXE", backend_path()};
};

// Walks the hand-off in order: probe, snapshot fetch, alignment, saved mappings, preview, refused
// and accepted import, status poll, admin refusals, and finally a wrong token. Standard error is
// captured from the first step, so the final token search covers every line written during the
// test.
TEST_F(AdminHandoff, SnapshotAlignmentMappingsPackageImportAndStatus) {
  ::testing::internal::CaptureStderr();

  // The base URL carries a trailing slash here, and the answer must still match exactly. A
  // trailing slash is therefore accepted.
  EXPECT_EQ(ok("probe_admin_publication_connection_command", {{"adminBaseUrl", url_ + "/"}}),
            (Json{{"ok", true}, {"message", "Tal Mosk Admin test service is ready."}, {"supportsNovelSnapshot", true}}));

  // Snapshot, alignment, mappings.
  const Json fetched = ok("fetch_publication_novel_snapshot_command",
                          {{"projectPath", path_}, {"adminBaseUrl", url_}, {"novelId", "novel-1"}});
  ASSERT_EQ(fetched["success"], true) << fetched.dump();
  const Json snapshot = fetched["snapshot"];
  EXPECT_EQ(snapshot["novelId"], "novel-1");
  // fetchedAt must equal kPinnedTime. The mapping save below passes that same value as
  // snapshotFetchedAt.
  EXPECT_EQ(snapshot["fetchedAt"], kPinnedTime);
  EXPECT_EQ(snapshot["chapters"].size(), 12u);
  const Json alignment = ok("compute_publication_chapter_alignment_command",
                            {{"studioChapters", studio_chapters()}, {"adminChapters", snapshot["chapters"]}});
  Json mappings = Json::array();
  // Every row must be matched. Its ids and source are copied unchanged, so the saved mappings are
  // exactly what the alignment proposed.
  for (const Json& row : alignment["rows"]) {
    ASSERT_EQ(row["status"], "matched");
    mappings.push_back({{"studioChapterId", row["studioChapterId"]}, {"adminChapterId", row["adminChapterId"]},
                        {"source", row["source"]}});
  }
  EXPECT_EQ(ok("save_publication_chapter_mappings_command",
               {{"projectPath", path_}, {"novelId", "novel-1"}, {"snapshotFetchedAt", kPinnedTime}, {"mappings", mappings}})
                ["mappings"]
                    .size(),
            12u);

  // The package: the stored mappings of the target novel, and a blocked review issue.
  ASSERT_TRUE(db::upsert_review_issues(**db_, {{{"id", "ri-1"}, {"projectId", "pub-project"}, {"chapterId", "c4"},
                                                {"severity", "blocked"}, {"code", "x"}, {"message", "bad"}}}));
  // This preview is built with no chapterIds, so c4 is included. The review issue was stored with
  // severity "blocked", but it must surface in validation as code publication.review_blocked with
  // severity "blocking".
  const Json preview = ok("build_publication_package_command",
                          {{"projectPath", path_}, {"targetNovelId", "novel-1"}, {"publishPlan", {{"destinationId", "tal-mosk-admin"}}}});
  EXPECT_EQ(preview["validation"]["blocked"], true);
  // The OR over all messages passes if any one message matches, whatever the order and whatever
  // other messages are present.
  bool review_blocked = false;
  for (const Json& m : preview["validation"]["messages"]) {
    review_blocked = review_blocked || (m["code"] == "publication.review_blocked" && m["chapterId"] == "c4" &&
                                        m["severity"] == "blocking");
  }
  EXPECT_TRUE(review_blocked) << preview["validation"].dump();
  EXPECT_EQ(preview["package"]["chapters"].size(), 12u);
  EXPECT_EQ(preview["package"]["chapters"][0]["adminChapterId"], "adm-1");
  EXPECT_FALSE(preview["package"]["chapters"][0].contains("translatedText")) << "a preview carries no texts";
  EXPECT_EQ(preview["meta"]["includedChapterCount"], 12);
  EXPECT_EQ(preview["meta"]["coverPresent"], false);

  // The blocked package is not sent; without chapter 4 it is, with its mappings.
  const Json blocked = Json{{"projectPath", path_}, {"adminBaseUrl", url_}, {"targetNovelId", "novel-1"}};
  // Without chapterIds the package still contains the blocked c4. The import is refused before
  // anything is sent, as the empty imports() list confirms.
  EXPECT_EQ(refused("admin_import_publication_command", blocked),
            "The publication package is blocked by its validation; nothing was sent.");
  EXPECT_TRUE(admin_.imports().empty());
  // Every chapter except c4: eleven ids, which clears the block.
  Json chosen = Json::array();
  for (int n = 1; n <= 12; ++n) {
    if (n != 4) chosen.push_back("c" + std::to_string(n));
  }
  Json import_args = blocked;
  import_args["chapterIds"] = chosen;
  import_args["publishPlan"] = {{"destinationId", "tal-mosk-admin"}};
  const Json imported = ok("admin_import_publication_command", import_args);
  ASSERT_EQ(imported["success"], true) << imported.dump();
  EXPECT_EQ(imported["record"]["importId"], "imp-1");
  // Only eleven chapters were sent, yet adminChapterMappings still carries all twelve saved
  // mappings. The chapter selection narrows the package, not the mappings.
  EXPECT_EQ(imported["record"]["updatedChapterCount"], 11);
  ASSERT_EQ(admin_.imports().size(), 1u);
  const Json sent = admin_.imports()[0];
  EXPECT_EQ(sent["adminChapterMappings"].size(), 12u);
  EXPECT_EQ(sent["package"]["chapters"].size(), 11u);
  // Unlike the preview, the real send carries each chapter's translated text.
  EXPECT_EQ(sent["package"]["chapters"][0]["translatedText"], fixture_translation(1));
  EXPECT_EQ(sent["targetNovelId"], "novel-1");

  // The hand-off record, then a poll that moves it on.
  const Json status = ok("get_publication_handoff_status_command", {{"projectPath", path_}});
  // The stored record starts as "queued". The import-status poll asks the server, which advances
  // the import to "processing". The hand-off status read afterwards shows "processing" too, so the
  // poll writes the new status back into the stored record.
  EXPECT_EQ(status["record"]["importId"], "imp-1");
  EXPECT_EQ(status["record"]["status"], "queued");
  const Json polled = ok("get_publication_import_status_command", {{"projectPath", path_}, {"adminBaseUrl", url_}});
  EXPECT_EQ(polled["record"]["status"], "processing");
  EXPECT_EQ(ok("get_publication_handoff_status_command", {{"projectPath", path_}})["record"]["status"], "processing");

  // A refusal of the admin is the command's error with the admin's text; the stored record stays.
  admin_.refuse_next("/imports", 409, "Novel novel-1 is locked for editing.");
  // The refusal text is "Admin service refused the request: " followed by the code, its reason
  // phrase and the service's body. For example, 409 gives "409 Conflict: Novel novel-1 is locked
  // for editing."
  EXPECT_EQ(refused("admin_import_publication_command", import_args),
            "Admin service refused the request: 409 Conflict: Novel novel-1 is locked for editing.");
  // The failed import leaves the earlier imp-1 record in place.
  EXPECT_EQ(ok("get_publication_handoff_status_command", {{"projectPath", path_}})["record"]["importId"], "imp-1");
  admin_.refuse_next("/novels", 503, "Maintenance.");
  EXPECT_EQ(refused("fetch_publication_novel_snapshot_command",
                    {{"projectPath", path_}, {"adminBaseUrl", url_}, {"novelId", "novel-1"}}),
            "Admin service refused the request: 503 Service Unavailable: Maintenance.");
  // After the 503 on /novels, the previously stored snapshot is still what the project reads.
  EXPECT_EQ(ok("get_publication_target_snapshot_command", {{"projectPath", path_}})["snapshot"]["novelId"], "novel-1");

  // A reply of 200 without a snapshot is the service's failure: the stored snapshot and the
  // confirmed mappings stay, and the next package still carries the admin chapter ids.
  admin_.archive_novel("novel-1");
  // The refusal carries the service's own text "Novel is archived.", not the generic refusal form.
  EXPECT_EQ(refused("fetch_publication_novel_snapshot_command",
                    {{"projectPath", path_}, {"adminBaseUrl", url_}, {"novelId", "novel-1"}}),
            "Novel is archived.");
  const Json kept = ok("get_publication_target_snapshot_command", {{"projectPath", path_}});
  EXPECT_EQ(kept["snapshot"]["chapters"].size(), 12u);
  EXPECT_EQ(kept["mappings"].size(), 12u);
  // This package is built from the stored snapshot and mappings, so c1 still maps to adm-1 after
  // the failed fetch.
  EXPECT_EQ(ok("build_publication_package_command", {{"projectPath", path_}, {"targetNovelId", "novel-1"}})
                ["package"]["chapters"][0]["adminChapterId"],
            "adm-1");

  // Runs: the package build and the import, each with its plan.
  auto runs = db::query_run_traces(**db_, "pub-project", -1);
  // Runs are sorted by modelId, which holds the operation name, so the comparison ignores the
  // order in which they are returned.
  ASSERT_TRUE(runs);
  std::vector<std::string> operations;
  for (const Json& run : *runs) operations.push_back(run["modelId"]);
  std::sort(operations.begin(), operations.end());
  EXPECT_EQ(operations, (std::vector<std::string>{"admin_import", "build_package"}));

  // A wrong token is the admin's refusal.
  plant_secret("admin-publication:default", "not-the-token");
  // The server answers the wrong token with a 401. Exactly one unauthorized request must have
  // reached it.
  EXPECT_EQ(refused("probe_admin_publication_connection_command", {{"adminBaseUrl", url_}}),
            "Admin service refused the request: 401 Unauthorized: Invalid admin token.");
  EXPECT_EQ(admin_.unauthorized_requests(), 1);

  runtime::stop_backend_workers();  // the worker's last lines reach standard error
  // This ends the capture that began at the top of the test.
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(logged.find(kToken), std::string::npos) << logged;
  std::string stored;
  // The main file and its "-wal" file are both read. Under write-ahead logging, recent writes can
  // sit only in the -wal file, and reading the main file alone would miss a token written there.
  for (const char* suffix : {"", "-wal"}) {
    const fs::path file = db_->db_path().string() + suffix;
    if (fs::exists(file)) stored += read_file(file);
  }
  // The files must have been read, so that the absence check below cannot pass on empty text.
  EXPECT_FALSE(stored.empty());
  EXPECT_EQ(stored.find(kToken), std::string::npos) << "the token is in no stored record or run";
}

// A 2xx reply that says it failed, or whose chapter rows name no chapter, is
// the fetch's failure with the service's own text; the stored snapshot stays.
TEST_F(AdminHandoff, RepliesThatSayTheyFailedStoreNothing) {
  // The first fetch stores the twelve-chapter snapshot that every failing case below must leave
  // untouched.
  const Json snapshot_args = {{"projectPath", path_}, {"adminBaseUrl", url_}, {"novelId", "novel-1"}};
  ASSERT_EQ(ok("fetch_publication_novel_snapshot_command", snapshot_args)["success"], true);
  const Json novel = {{"id", "novel-1"}, {"title", "Replaced"}};
  const Json good_rows = {{{"adminChapterId", "x-1"}, {"title", "One"}, {"order", 1}}};
  // A label, the body the server returns with status 200, and the exact error the fetch must give.
  struct Case {
    const char* what;
    Json reply;
    std::string error;
  };
  // Failure flags are read leniently: ok or success given as false, 0, null, "0", "no", or "False"
  // or " false " regardless of case and spaces, and a status of "error" or " Failed ". An error
  // string with no flag also counts as failure. The text comes from error or message, and a
  // missing or non-text reason gives the generic sentence. Rows that are not objects, blank ids,
  // another novel, a non-text id, and an id repeated after trimming (" x-1" versus "x-1") all fail
  // too.
  const std::vector<Case> cases = {
      {"ok false beside a snapshot", {{"ok", false}, {"error", "Locked."}, {"novel", novel}, {"chapters", good_rows}},
       "Locked."},
      {"success false", {{"success", false}, {"error", "Novel is being moved."}, {"novel", novel}, {"chapters", good_rows}},
       "Novel is being moved."},
      {"ok as the text false", {{"ok", "False"}, {"error", "Locked."}, {"novel", novel}, {"chapters", good_rows}},
       "Locked."},
      {"success as the text false, no reason",
       {{"success", " false "}, {"novel", novel}, {"chapters", good_rows}},
       "The admin service reported a failure without a reason."},
      {"rows that are not chapters", {{"novel", novel}, {"chapters", {5, nullptr, "x"}}},
       "The admin service answered a chapter without an adminChapterId."},
      {"a row without its id", {{"novel", novel}, {"chapters", {{{"title", "One"}, {"adminChapterId", "  "}}}}},
       "The admin service answered a chapter without an adminChapterId."},
      {"ok 0", {{"ok", 0}, {"error", "Locked."}, {"novel", novel}, {"chapters", good_rows}}, "Locked."},
      {"ok as the text 0", {{"ok", "0"}, {"error", "Locked."}, {"novel", novel}, {"chapters", good_rows}}, "Locked."},
      {"ok as the text no, no reason", {{"ok", "no"}, {"novel", novel}, {"chapters", good_rows}},
       "The admin service reported a failure without a reason."},
      {"ok null", {{"ok", nullptr}, {"error", "Locked."}, {"novel", novel}, {"chapters", good_rows}}, "Locked."},
      {"status error", {{"status", "error"}, {"message", "Novel is archived."}, {"novel", novel}, {"chapters", good_rows}},
       "Novel is archived."},
      {"status Failed, no reason", {{"status", " Failed "}, {"novel", novel}, {"chapters", good_rows}},
       "The admin service reported a failure without a reason."},
      {"an error beside the novel, no flag", {{"error", "Partial read."}, {"novel", novel}, {"chapters", good_rows}},
       "Partial read."},
      {"an error object beside the novel", {{"error", {{"code", 7}}}, {"novel", novel}, {"chapters", good_rows}},
       "The admin service reported a failure without a reason."},
      {"another novel", {{"novel", {{"id", "novel-2"}, {"title", "Other"}}}, {"chapters", good_rows}},
       "The admin service answered the novel \"novel-2\" instead of \"novel-1\"."},
      {"a novel id of another kind", {{"novel", {{"id", {{"n", 1}}}}}, {"chapters", good_rows}},
       "The admin service answered a novel whose id is not a text or a number."},
      {"one chapter id twice",
       {{"novel", novel},
        {"chapters", {{{"adminChapterId", "x-1"}, {"order", 1}}, {{"adminChapterId", " x-1"}, {"order", 2}}}}},
       "The admin service answered the chapter id \"x-1\" more than once."},
  };
  // answer_next sets only the next /novels reply. After each refusal, the stored snapshot must
  // still be the twelve-chapter adm-1 one.
  for (const Case& row : cases) {
    admin_.answer_next("/novels", 200, row.reply);
    EXPECT_EQ(refused("fetch_publication_novel_snapshot_command", snapshot_args), row.error) << row.what;
    const Json kept = ok("get_publication_target_snapshot_command", {{"projectPath", path_}});
    EXPECT_EQ(kept["snapshot"]["chapters"].size(), 12u) << row.what;
    EXPECT_EQ(kept["snapshot"]["chapters"][0]["adminChapterId"], "adm-1") << row.what;
  }
  // The documented form stores, with or without a flag that says success, and a novel without its own id is the one
  // asked; an `error` that says nothing and a status that is no failure are no failure either.
  const std::vector<Case> stored = {
      {"the documented form", {{"novel", novel}, {"chapters", good_rows}}, ""},
      {"ok true", {{"ok", true}, {"novel", novel}, {"chapters", good_rows}}, ""},
      {"ok as the text TRUE", {{"ok", "TRUE"}, {"novel", novel}, {"chapters", good_rows}}, ""},
      {"ok 1 and success yes", {{"ok", 1}, {"success", "yes"}, {"novel", novel}, {"chapters", good_rows}}, ""},
      {"an empty error and status ok",
       {{"error", nullptr}, {"detail", ""}, {"status", "ok"}, {"novel", novel}, {"chapters", good_rows}}, ""},
      {"a novel without an id", {{"novel", {{"title", "No id"}}}, {"chapters", good_rows}}, ""},
  };
  // Each of these replies replaces the stored chapters with good_rows. The snapshot keeps novelId
  // "novel-1" even when the reply's novel has no id. The Case error field is empty here and not
  // read.
  for (const Case& row : stored) {
    admin_.answer_next("/novels", 200, row.reply);
    const Json fetched = ok("fetch_publication_novel_snapshot_command", snapshot_args);
    EXPECT_EQ(fetched["snapshot"]["novelId"], "novel-1") << row.what;
    const Json kept = ok("get_publication_target_snapshot_command", {{"projectPath", path_}});
    EXPECT_EQ(kept["snapshot"]["chapters"], good_rows) << row.what;
  }
  // The same rule holds for every admin reply: an import that says it failed is no import.
  admin_.answer_next("/probe", 200, {{"ok", false}, {"error", "Service paused."}, {"message", "ready"}});
  // On a probe, ok false with an error also wins over a message of "ready".
  EXPECT_EQ(refused("probe_admin_publication_connection_command", {{"adminBaseUrl", url_}}), "Service paused.");
}

TEST_F(AdminHandoff, AddressesOutsideHttpsOrLoopbackAreRefusedBeforeTheToken) {
  // Uses the test worker, whose "echo" call lists the calls it has seen.
  ScopedEnv worker{"TAL_MOSK_BACKEND_EXE", test_worker_path()};
  for (const char* url : {"http://admin.example.com", "ftp://127.0.0.1", "https://user:pw@admin.example.com",
                          "http://127.0.0.2", "not a url", "https://admin.example.com/?x=1"}) {
    const std::string error = refused("probe_admin_publication_connection_command", {{"adminBaseUrl", url}});
    EXPECT_TRUE(error.starts_with("Admin base URL")) << url << ": " << error;
  }
  // This https address passes the address check, so the failure must now come from reading the
  // token. rfind with position 0 returning 0 is a starts-with test on the error.
  store_.fail_reads("keyring is locked");
  EXPECT_EQ(refused("probe_admin_publication_connection_command", {{"adminBaseUrl", "https://admin.example.com"}})
                .rfind("Admin publication token not found in OS keychain: ", 0),
            0u);
  // Nothing reached the worker.
  auto echoed = runtime::call_backend_worker("echo", Json::object());
  ASSERT_TRUE(echoed) << echoed.error();
  for (const Json& call : (*echoed)["seen"]) {
    EXPECT_NE(call["method"], "probe_admin_publication_connection") << call.dump();
  }
}

}  // namespace handoff_test
}  // namespace talmosk::testing
