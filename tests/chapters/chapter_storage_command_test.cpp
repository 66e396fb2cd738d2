// The chapter storage commands through the command surface: the whole
// road against the real sidecar, and the params, reply shapes, refusals and
// failures against the scriptable test worker.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "chapters/chapter_storage_fixture.hpp"
#include "runtime/read_scope_revision.hpp"
#include "support/build_paths.hpp"
#include "support/command_surface_fixture.hpp"

namespace talmosk::testing {
namespace chapter_storage_command_test {

using core::Json;

// Worker processes are stopped before and after each test, so every test starts its own worker
// under the environment its fixture sets.
class ChapterStorageCommands : public CommandSurfaceTest {
 protected:
  void SetUp() override { runtime::stop_backend_workers(); }
  void TearDown() override { runtime::stop_backend_workers(); }

  // Adds this test's project path to a command's arguments, overwriting any projectPath already
  // there.
  Json at_project(Json payload = Json::object()) {
    payload["projectPath"] = path_;
    return payload;
  }
  // Puts project.json into this process's read cache and answers the
  // project's read-scope revision, so a test can see what a command dropped.
  std::uint64_t warm_caches() {
    // Reading project.json through the host fills this process's read cache, which cached() then
    // finds.
    EXPECT_TRUE(project_host::read_project_json_file(path_, "project.json"));
    return runtime::project_read_scope_revision(path_);
  }
  bool cached() const { return project_host::project_read_cache().lookup(path_, "project.json") != nullptr; }

  ScopedEnv readonly_{"TAL_MOSK_READONLY_WORKER", "0"};
  TempDir dir_;
  // Both are initialised from dir_, so they depend on dir_ being declared above them.
  std::filesystem::path project_ = dir_.path();
  std::string path_ = project_.string();
};

class AgainstTheSidecar : public ChapterStorageCommands {
 protected:
  // Seeds a v1 project of three chapters for the real sidecar to work on.
  void SetUp() override {
    ChapterStorageCommands::SetUp();
    write_file(project_ / "project.json", R"({"name":"Book"})");
    write_file(project_ / "chapters.json", v1_chapters().dump());
  }
  ScopedEnv worker_{"TAL_MOSK_BACKEND_EXE", talmosk::testing::backend_path()};
};

// Opening a v1 project as the front end does, then saving, assigning and
// repairing; every success drops the project's caches before it answers.
TEST_F(AgainstTheSidecar, TheChapterStorageRoadRoundTrips) {
  // Warms the caches, runs the command, then checks that the success dropped the cached
  // project.json and raised the read-scope revision by exactly one.
  auto refreshed = [&](const char* command, Json payload) {
    const std::uint64_t before = warm_caches();
    Json reply = ok(command, std::move(payload));
    EXPECT_FALSE(cached()) << command;
    EXPECT_EQ(runtime::project_read_scope_revision(path_), before + 1) << command;
    return reply;
  };
  const Json info = refreshed("get_chapter_storage_info_command", at_project());
  // The seeded v1 project reports its three chapters and no recovery needed.
  EXPECT_EQ(info, (Json{{"ok", true}, {"format", "v1"}, {"needsRecovery", false}, {"chapterCount", 3}}));

  const Json migrated = refreshed("migrate_chapter_storage_command", at_project());
  EXPECT_EQ(migrated.at("success"), true);
  EXPECT_EQ(migrated.at("result").at("ok"), true);
  EXPECT_TRUE(migrated.at("result").at("chaptersStorageMigratedAt").is_string());
  // The info read after migration sees the split store as v2.
  EXPECT_EQ(ok("get_chapter_storage_info_command", at_project()).at("format"), "v2");

  // Edits chapter 0's translation and drops its hasTranslated flag before saving.
  Json chapters = project_host::load_chapters_catalog(path_).value();
  chapters[0]["translated"] = "edited";
  chapters[0].erase("hasTranslated");
  const Json saved = refreshed("save_chapter_content_store_command", at_project({{"chapters", chapters}}));
  // Only chapter 0's translated body changed, so one body is written.
  EXPECT_EQ(saved.at("result").at("bodiesWritten"), 1);

  const Json booked = refreshed("assign_chapters_to_book_command",
                                at_project({{"chapterIds", Json::array({"c3"})}, {"bookId", "main"}}));
  EXPECT_EQ(booked.at("result").at("chapters"), (Json::array({{{"id", "c3"}, {"bookId", "main"}}})));
  const Json volumed = refreshed("assign_chapters_to_volume_command",
                                 at_project({{"chapterIds", Json::array({"c3"})}, {"volumeId", "v9"}}));
  EXPECT_EQ(volumed.at("result").at("chapters"), (Json::array({{{"id", "c3"}, {"volumeId", "v9"}}})));

  // Deleting c3's source body leaves the repair something to restore from the legacy data. Its
  // reply names just that chapter and body.
  std::filesystem::remove(project_ / "chapters/content/c3/source.md");
  const Json repaired = refreshed("repair_chapter_variants_from_legacy_command", at_project());
  EXPECT_EQ(repaired.at("result").at("repaired"), (Json::array({{{"id", "c3"}, {"body", "source"}}})));

  // Reading every row back shows all the earlier steps held together: the edit, untouched bodies,
  // the book and volume assignment, and the repaired source.
  const Json rows = project_host::load_project_chapters(path_).value();
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[0].at("translated"), "edited");
  EXPECT_EQ(rows[1].at("original"), "Zwei");
  EXPECT_EQ(rows[2].at("bookId"), "main");
  EXPECT_EQ(rows[2].at("volumeId"), "v9");
  EXPECT_EQ(rows[2].at("original"), "สาม");
}

// The page asks for the storage information, then a chapter's bodies, each
// time it opens a book. The information's refresh drops the read cache, but
// the index, unchanged on disk, is served again without a parse (the same
// shared document); a save, which writes a new index, is read at once.
TEST_F(AgainstTheSidecar, TheIndexIsParsedOnceAcrossStorageInfoAndBodies) {
  ok("migrate_chapter_storage_command", at_project());
  // Moving the test clock an hour ahead makes every file on disk old enough to count as settled
  // for the read cache.
  clock_.set(std::chrono::system_clock::now() + std::chrono::hours(1));  // every file counts as settled
  const Json bodies_of_c1 = at_project({{"chapterIds", Json::array({"c1"})}});
  const Json first_bodies = ok("load_chapter_bodies", bodies_of_c1);
  ASSERT_EQ(first_bodies.at("chapters").size(), 1U);
  // Reads the index through the shared read, so repeated calls can be compared with the first
  // parse.
  const auto index = [this] { return project_host::read_project_json_shared(path_, "chapters/index.json").value(); };
  const auto parsed = index();
  for (int round = 0; round < 3; ++round) {
    ok("get_chapter_storage_info_command", at_project());
    // The storage-info refresh removes the index from the read cache each round.
    EXPECT_FALSE(project_host::project_read_cache().lookup(path_, "chapters/index.json")) << round;
    EXPECT_EQ(ok("load_chapter_bodies", bodies_of_c1), first_bodies) << round;
    EXPECT_EQ(index(), parsed) << round;
  }

  // Renames chapter 0 through a save, which writes a new index, so the next read must not be the
  // earlier parse.
  Json chapters = project_host::load_chapters_catalog(path_).value();
  // A rename says which index fields it was made from, as the page's does.
  Json read_entry = Json::object();
  // Only fields present in the row are copied into baseEntry, so absent ones stay absent rather
  // than becoming null.
  for (const char* field : {"title", "bookId", "arcId", "volumeId"}) {
    if (chapters[0].contains(field)) read_entry[field] = chapters[0][field];
  }
  chapters[0]["baseEntry"] = read_entry;
  chapters[0]["title"] = "Renamed";
  ok("save_chapter_content_store_command", at_project({{"chapters", chapters}}));
  const Json renamed = ok("load_chapter_bodies", bodies_of_c1);
  EXPECT_EQ(renamed.at("chapters").at(0).at("title"), "Renamed");
  // The rename changes only the index entry, so the chapter's source body is the same as before.
  EXPECT_EQ(renamed.at("chapters").at(0).at("original"), first_bodies.at("chapters").at(0).at("original"));
  EXPECT_NE(index(), parsed);
}

// The worker's refusal is the command's error text, and the caches stay.
TEST_F(AgainstTheSidecar, AWorkerRefusalIsTheErrorAndLeavesTheCaches) {
  // A refused command must neither drop the caches nor raise the revision.
  const std::uint64_t before = warm_caches();
  EXPECT_EQ(refused("save_chapter_content_store_command", at_project({{"chapters", Json::array()}})),
            "This project uses v1 chapter storage; migrate it before saving the chapter content store.");
  // The relative path gets the worker's own refusal text, unchanged.
  EXPECT_EQ(refused("migrate_chapter_storage_command", {{"projectPath", "relative"}}),
            "project path is not absolute");
  EXPECT_TRUE(cached());
  EXPECT_EQ(runtime::project_read_scope_revision(path_), before);
}

// The test worker echoes each request, so its reply shows the params sent.
class AgainstTheTestWorker : public ChapterStorageCommands {
 protected:
  // Only project.json is written: the test worker echoes requests and never reads the chapters.
  void SetUp() override {
    ChapterStorageCommands::SetUp();
    write_file(project_ / "project.json", "{}");
  }
  // The requests the test worker has seen so far (its echo of a probe).
  Json seen() {
    // The probe's echo lists every request the worker has received, the probe included.
    auto echo = runtime::call_backend_worker("probe", Json::object());
    EXPECT_TRUE(echo) << echo.error();
    return echo ? echo->at("seen") : Json();
  }
  ScopedEnv worker_{"TAL_MOSK_BACKEND_EXE", talmosk::testing::test_worker_path()};
  // Unset, so the worker answers the readiness ping normally.
  // AWorkerFailureIsTheErrorTextUnchanged sets it to "error" to make the ping fail.
  ScopedEnv ping_{"TAL_MOSK_TEST_WORKER_PING", std::nullopt};
};

TEST_F(AgainstTheTestWorker, EachCommandSendsExactlyItsParams) {
  // An out-of-order list with a duplicate shows the command forwards chapterIds unchanged, without
  // sorting or dropping repeats.
  const Json ids = Json::array({"b", "a", "b"});
  struct Case {
    const char* command;
    Json arguments;  // projectPath added
    const char* method;
    Json params;  // projectPath added
    bool raw;
  };
  // Only storage info answers the worker's reply as it is (raw). Every other command wraps it as
  // success and result. The extra key and dryRun are not forwarded. A missing volumeId is sent as
  // null, and an empty bookId passes through to the worker.
  const std::vector<Case> cases = {
      {"get_chapter_storage_info_command", Json::object(), "get_chapter_storage_info", Json::object(), true},
      {"migrate_chapter_storage_command", Json::object(), "migrate_chapter_storage", Json::object(), false},
      {"save_chapter_content_store_command", {{"chapters", Json::array({1, "x", {{"id", "c"}}})}},
       "save_chapter_content_store", {{"chapters", Json::array({1, "x", {{"id", "c"}}})}}, false},
      {"save_chapter_content_store_command", {{"chapters", Json::array()}, {"extra", 1}}, "save_chapter_content_store",
       {{"chapters", Json::array()}}, false},
      {"save_chapter_content_store_command", {{"chapters", Json::array()}, {"deletedChapterIds", Json::array({"c3"})}},
       "save_chapter_content_store", {{"chapters", Json::array()}, {"deletedChapterIds", Json::array({"c3"})}}, false},
      {"save_chapter_content_store_command",
       {{"chapters", Json::array()}, {"deletedChapters", Json::array({{{"id", "c3"}, {"hasSource", true}}})}},
       "save_chapter_content_store",
       {{"chapters", Json::array()}, {"deletedChapters", Json::array({{{"id", "c3"}, {"hasSource", true}}})}}, false},
      {"save_chapter_content_command", {{"chapter", {{"id", "c"}, {"baseHashes", {{"source", "h"}}}}}},
       "save_chapter_content", {{"chapter", {{"id", "c"}, {"baseHashes", {{"source", "h"}}}}}}, false},
      {"repair_chapter_variants_from_legacy_command", {{"dryRun", true}}, "repair_chapter_variants_from_legacy",
       Json::object(), false},
      {"assign_chapters_to_book_command", {{"chapterIds", ids}, {"bookId", ""}}, "assign_chapters_to_book",
       {{"chapterIds", ids}, {"bookId", ""}}, false},
      {"assign_chapters_to_volume_command", {{"chapterIds", Json::array()}}, "assign_chapters_to_volume",
       {{"chapterIds", Json::array()}, {"volumeId", nullptr}}, false},
      {"assign_chapters_to_volume_command", {{"chapterIds", ids}, {"volumeId", nullptr}}, "assign_chapters_to_volume",
       {{"chapterIds", ids}, {"volumeId", nullptr}}, false},
      {"assign_chapters_to_volume_command", {{"chapterIds", ids}, {"volumeId", "v"}}, "assign_chapters_to_volume",
       {{"chapterIds", ids}, {"volumeId", "v"}}, false},
  };
  for (const Case& row : cases) {
    Json params = row.params;
    // Blanks around the path are kept all the way to the worker, so the command surface does not
    // trim it.
    params["projectPath"] = " " + path_ + " ";  // passed on with its blanks
    Json arguments = row.arguments;
    arguments["projectPath"] = params["projectPath"];
    const Json reply = ok(row.command, arguments);
    const Json& echo = row.raw ? reply : reply.at("result");
    if (!row.raw) {
      // A wrapped reply has exactly two keys, so nothing else from the worker leaks beside the
      // result.
      EXPECT_EQ(reply.size(), 2U) << row.command;
      EXPECT_EQ(reply.at("success"), true) << row.command;
    }
    EXPECT_EQ(echo.at("method"), row.method) << row.command;
    EXPECT_EQ(echo.at("payload"), params) << row.command;
  }
}

TEST_F(AgainstTheTestWorker, RefusedInvocationsNeverReachTheWorker) {
  struct Case {
    const char* command;
    Json arguments;
    std::string error_start;
  };
  // Every case fails its argument check: wrong chapters or chapter types, a missing projectPath, a
  // null bookId, or non-string chapterIds.
  const std::vector<Case> cases = {
      {"save_chapter_content_store_command", {{"projectPath", path_}, {"chapters", nullptr}},
       "chapters must be a JSON array."},
      {"save_chapter_content_store_command", {{"projectPath", path_}, {"chapters", {{"id", "c"}}}},
       "chapters must be a JSON array."},
      {"save_chapter_content_command", {{"projectPath", path_}, {"chapter", Json::array()}},
       "chapter must be a chapter object."},
      {"save_chapter_content_command", {{"projectPath", path_}, {"chapter", "c1"}}, "chapter must be a chapter object."},
      {"get_chapter_storage_info_command", Json::object(), "invalid args `projectPath`"},
      {"assign_chapters_to_book_command", {{"projectPath", path_}, {"chapterIds", Json::array()}, {"bookId", nullptr}},
       "invalid args `bookId`"},
      {"assign_chapters_to_volume_command", {{"projectPath", path_}, {"chapterIds", Json::array({1})}},
       "invalid args `chapterIds`"},
  };
  for (const Case& row : cases) {
    const std::string error = refused(row.command, row.arguments);
    EXPECT_TRUE(error.starts_with(row.error_start)) << row.command << ": " << error;
  }
  // Only the bridge's readiness ping and the probe itself reached it.
  for (const Json& request : seen()) {
    EXPECT_TRUE(request.at("method") == "ping" || request.at("method") == "probe") << request;
  }
}

TEST_F(AgainstTheTestWorker, AWorkerFailureIsTheErrorTextUnchanged) {
  // With this set, the test worker refuses the readiness ping, so every command fails before its
  // own request is handled.
  const ScopedEnv refuse("TAL_MOSK_TEST_WORKER_PING", "error");
  for (const char* command : {"get_chapter_storage_info_command", "migrate_chapter_storage_command",
                              "repair_chapter_variants_from_legacy_command"}) {
    const std::uint64_t before = warm_caches();
    // The worker's text is the command's error, without any prefix, and the caches and revision
    // stay as they were.
    EXPECT_EQ(refused(command, at_project()), "test worker refuses ping") << command;
    EXPECT_TRUE(cached()) << command;
    EXPECT_EQ(runtime::project_read_scope_revision(path_), before) << command;
  }
}

}  // namespace chapter_storage_command_test
}  // namespace talmosk::testing
