// The World Bible queue in the real studio process over its loopback shell,
// with the strict mock provider server as the local server named in the
// project's settings.json (English to Burmese, a chapter without draft): an
// extraction proposal listed, accepted with one target-fill round, accepted
// again without a write; a damaged World Bible refused and left alone; the
// other commands' answers, and the refusals with the provider path off; a
// World Bible change in flight when the studio is told to stop.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "db/app_db.hpp"
#include "db/world_extraction_proposals.hpp"
#include "support/mock_provider_server.hpp"
#include "support/studio_process.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::world_bible {
namespace world_studio_test {

using core::Json;
using testing::read_file;
using testing::write_file;

// Evaluated during static initialisation, so the proxy variables are cleared before any fixture
// starts the studio or the mock server. SetUp only touches it so the constant counts as used.
const bool kNoProxy = testing::clear_proxy_environment();
// Written only into settings.json. project_holds_key searches every other file in the project for
// it, so the test fails if the key is copied into any file the studio writes.
constexpr const char* kPlantedKey = "sk-planted-world-studio-key";
constexpr const char* kChatPath = "/v1/chat/completions";

// Builds a chat-completions body with a single assistant choice that carries the given text and
// finish_reason "stop". The mock server serves it as the provider's answer.
Json chat_reply(const std::string& text) {
  return {{"choices",
           {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}, {"finish_reason", "stop"}}}}};
}

// Builds a pending row for project "book", chapter c1 and run-1. The entry id and name come from
// the id: "w1" gives entry id "mira-w1" and name "Mira w1". The entry has source content but no
// naming.targetForms, which is what an accept then has to fill.
Json proposal_row(const std::string& id) {
  return Json{{"id", id},
              {"projectId", "book"},
              {"chapterId", "c1"},
              {"runId", "run-1"},
              {"status", "pending"},
              {"entry", {{"id", "mira-" + id}, {"canonicalName", "Mira " + id}, {"type", "character"},
                         {"content", {{"source", {{"description", "A ferry girl."}, {"summary", "Ferry"}}}}}}},
              {"evidence", Json::array({Json{{"kind", "source_quote"}, {"quote", "Mira waved"}, {"text", "Mira waved"}}})},
              {"harness", {{"ok", true}}},
              {"createdAt", "1"},
              {"updatedAt", "1"}};
}

class WorldStudioTest : public ::testing::Test {
 protected:
  // Writes the three project files and seeds rows w1 to w4 into app.db under the data directory.
  // Each test's StudioProcess is started on that same directory. A failed ASSERT here stops the
  // test before any studio is launched.
  void SetUp() override {
    (void)kNoProxy;
    write_file(project_ / "project.json", R"({"id":"book","language_from":"English","language_to":"Burmese"})");
    write_file(project_ / "chapters.json",
               R"([{"id":"c1","title":"Dawn","original":"Mira waved from the ferry.","translated":""}])");
    // Points the local provider at the mock server's port and sets providerRetry to a single
    // attempt. The request-count checks in the tests assume that single attempt.
    write_file(project_ / "settings.json",
               Json{{"aiProvider", "local"}, {"localServerPort", server_.port()}, {"activeLocalModelId", "llama-3"},
                    {"providerRetry", {{"maxAttempts", 1}}}, {"apiKey", kPlantedKey}}
                   .dump());
    auto db = db::open_app_db_at(data_.path() / "TalMoskStudio" / "app.db");
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db::write_world_extraction_proposal_rows(**db, {proposal_row("w1"), proposal_row("w2"),
                                                                proposal_row("w3"), proposal_row("w4")}));
  }
  std::string path() const { return project_.path().string(); }
  Json accept_args(const std::string& id) const {
    return {{"projectId", "book"}, {"proposalId", id}, {"projectPath", path()}};
  }
  // Walks the project tree recursively and skips settings.json, the one place the key is meant to
  // be. It returns true at the first other regular file whose text contains the key.
  bool project_holds_key() const {
    for (const auto& file : std::filesystem::recursive_directory_iterator(project_.path())) {
      if (file.is_regular_file() && file.path().filename() != "settings.json" &&
          read_file(file.path()).find(kPlantedKey) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  testing::TempDir data_;
  testing::TempDir project_;
  // The mock runs as the local server kind. Tests queue replies with reply_json, then read back
  // what it received through requests() and violations().
  testing::MockProviderServer server_{testing::MockProviderServer::Options{.kind = testing::MockProviderServer::Kind::Local}};
};

TEST_F(WorldStudioTest, AcceptFillsTheTargetSideOnceAndOnlyOnce) {
  testing::StudioProcess studio(data_.path());
  ASSERT_GT(studio.port(), 0);
  const Json listed = studio.post("list_world_extraction_proposals", {{"projectId", "book"}});
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  ASSERT_EQ(listed["value"]["proposals"].size(), 4u);
  EXPECT_EQ(listed["value"]["proposals"][0]["status"], "pending");

  // The reply is queued before the accept. It is a fenced json block with unquoted keys,
  // single-quoted strings and trailing commas, so the accept can only use it by reading that
  // relaxed syntax.
  server_.reply_json(kChatPath, chat_reply("```json\n{patch: {naming: {targetForms: ['\u1019\u102e\u101b\u102c',],}, "
                                           "content: {target: {description: '\u1019\u102d\u1014\u103a\u1038\u1000\u101c\u1031\u1038',},},},}\n```"));
  const Json accepted = studio.post("accept_world_extraction_proposal", accept_args("w1"));
  ASSERT_EQ(accepted["ok"], true) << accepted.dump();
  // One request means exactly one target-fill round. gtest evaluates the streamed message only
  // when the check fails, so front() is read only when violations is non-empty.
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_TRUE(server_.violations().empty()) << server_.violations().front();
  const Json bible = Json::parse(read_file(project_ / "world-bible.json"));
  ASSERT_EQ(bible["entries"].size(), 1u);
  const Json& entry = bible["entries"][0];
  // Version 2, confirmed confidence and the filled targetForms show that the fill was merged. The
  // two change records share one changedAt, so both were stamped at the same moment.
  EXPECT_EQ(entry["version"], 2);
  EXPECT_EQ(entry["confidence"], "confirmed");
  EXPECT_EQ(entry["naming"]["targetForms"], Json::array({"\u1019\u102e\u101b\u102c"}));
  EXPECT_EQ(entry["content"]["source"], (Json{{"description", "A ferry girl."}, {"summary", "Ferry"}}));
  ASSERT_EQ(bible["changeRecords"].size(), 2u);
  EXPECT_EQ(bible["changeRecords"][0]["changedAt"], bible["changeRecords"][1]["changedAt"]);
  EXPECT_EQ(accepted["value"]["proposal"]["status"], "accepted");

  // The file's bytes are kept so the second accept can be shown to write nothing.
  const std::string text = read_file(project_ / "world-bible.json");
  const Json again = studio.post("accept_world_extraction_proposal", accept_args("w1"));
  ASSERT_EQ(again["ok"], true) << again.dump();
  // The repeat accept is reported as idempotent. It leaves the file byte-identical, and the
  // request count stays at 1, so no second fill round ran.
  EXPECT_EQ(again["value"]["idempotent"], true);
  EXPECT_EQ(read_file(project_ / "world-bible.json"), text);
  EXPECT_EQ(server_.requests().size(), 1u);

  // The other commands, as the page reaches them.
  EXPECT_EQ(studio.post("count_world_extraction_proposals", {{"projectId", "book"}, {"status", "pending"}})["value"]["count"], 3);
  EXPECT_EQ(studio.post("reject_world_extraction_proposal", {{"proposalId", "w4"}})["value"],
            (Json{{"proposalId", "w4"}, {"success", true}}));
  EXPECT_EQ(studio.post("count_world_extraction_proposals", {{"projectId", "book"}})["value"]["count"], 3);
  // Passes the version-2 entry read back from disk; the manual change answers with the next
  // version, 3.
  const Json manual = studio.post("apply_world_entry_change",
                                  {{"projectPath", path()}, {"entry", entry}, {"reason", "Edited by hand"}});
  ASSERT_EQ(manual["ok"], true) << manual.dump();
  EXPECT_EQ(manual["value"]["appliedEntry"]["version"], 3);
  // The projectId "another-book" differs from w2's "book", so the repair is refused with a message
  // that names the proposal.
  const Json repaired = studio.post("repair_world_extraction_proposals",
                                    {{"projectId", "another-book"}, {"projectPath", path()}, {"proposalIds", {"w2"}},
                                     {"settings", Json::object()}, {"mode", "FULL"}});
  EXPECT_EQ(repaired["error"], "Proposal w2 does not belong to this project.");

  // A damaged World Bible refuses the accept and stays as it was.
  write_file(project_ / "world-bible.json", "{\"entries\": [");
  const Json damaged = studio.post("accept_world_extraction_proposal", accept_args("w2"));
  EXPECT_EQ(damaged["ok"], false);
  // rfind(prefix, 0) == 0 checks only the start of the error. The parse detail after the
  // parenthesis is not pinned.
  EXPECT_EQ(damaged["error"].get<std::string>().rfind("world-bible.json is not valid JSON (", 0), 0u) << damaged.dump();
  EXPECT_EQ(read_file(project_ / "world-bible.json"), "{\"entries\": [");
  // Checked after every write in this test, including both accepts and the manual change.
  EXPECT_FALSE(project_holds_key());
}

TEST_F(WorldStudioTest, TheProviderPathSwitchedOff) {
  // The extra environment entry starts the studio with TAL_MOSK_NATIVE_PROVIDER_HTTP set to 0.
  testing::StudioProcess studio(data_.path(), {"TAL_MOSK_NATIVE_PROVIDER_HTTP=0"});
  ASSERT_GT(studio.port(), 0);
  const Json translated = studio.post("translate_world_entry_from_chapters",
                                      {{"projectId", "book"}, {"projectPath", path()}, {"entry", proposal_row("x")["entry"]},
                                       {"chapterIds", {"c1"}}, {"settings", Json::object()}});
  EXPECT_EQ(translated["error"],
            "Native provider HTTP is disabled (TAL_MOSK_NATIVE_PROVIDER_HTTP=0). Production requires the native host.");
  // The accept still succeeds with the provider path off. Only its targetFill part carries the
  // skip message, and the empty request list shows nothing reached the mock server.
  const Json accepted = studio.post("accept_world_extraction_proposal", accept_args("w3"));
  ASSERT_EQ(accepted["ok"], true) << accepted.dump();
  EXPECT_EQ(accepted["value"]["targetFill"]["error"], "Native provider HTTP is disabled — target fill was skipped.");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(WorldStudioTest, SigtermDuringAWorldChangeLetsItFinishAndExitsZero) {
  testing::StudioProcess studio(data_.path());
  ASSERT_GT(studio.port(), 0);
  // world-bible.json as a pipe: the change's read waits on it, so the signal
  // arrives while the change runs, and the change goes on once it is fed.
  const std::filesystem::path bible = project_ / "world-bible.json";
  // mkfifo fails if the path already exists. It succeeds here because this test never wrote a
  // world-bible.json.
  ASSERT_EQ(::mkfifo(bible.c_str(), 0600), 0);
  // post blocks until the studio answers, and the studio cannot answer while its read waits on the
  // pipe. The request therefore runs on its own thread.
  std::thread change([&] {
    studio.post("apply_world_entry_change",
                {{"projectPath", path()}, {"entry", {{"id", "e-1"}, {"canonicalName", "Mira"}}}, {"reason", "edit"}});
  });
  // Under POSIX, opening a FIFO for writing blocks until a reader opens it. Reaching the next line
  // means the change has started reading.
  const int pipe = ::open(bible.c_str(), O_WRONLY);  // returns once the change has opened it
  ASSERT_GE(pipe, 0);
  studio.send(SIGTERM);
  const std::string empty_bible = R"({"changeRecords": [], "entries": [], "promptMemory": ""})";
  // Closing after the full write gives the reader end-of-file, so its read completes with this
  // empty World Bible.
  ASSERT_EQ(::write(pipe, empty_bible.data(), empty_bible.size()), static_cast<ssize_t>(empty_bible.size()));
  ::close(pipe);
  // Exit status 0 after SIGTERM, together with the file checked below, shows the studio let the
  // in-flight change finish before exiting.
  EXPECT_EQ(studio.wait_exit(), 0) << "a sanitizer report ends the studio with status 1";
  // Joined only after the exit, since post returns only once the studio answered or closed the
  // connection.
  change.join();
  // The path now reads back as JSON holding the single new entry, so the change completed its
  // write after being fed.
  const Json written = Json::parse(read_file(bible));
  ASSERT_EQ(written["entries"].size(), 1u);
  EXPECT_EQ(written["entries"][0]["canonicalName"], "Mira");
}

}  // namespace world_studio_test
}  // namespace talmosk::world_bible
