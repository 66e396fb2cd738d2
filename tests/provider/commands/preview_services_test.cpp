/*
 * Runs the preview commands through the command surface fixture against a backend worker process
 * chosen by environment variable. That is a scripted test worker that echoes what it was sent, or
 * the real backend sidecar in BackendPreviewTest. The tests check that a request is completed from
 * the project folder's documents, with keys stripped, before it reaches the worker, and that other
 * requests pass as sent. They also check how worker reply envelopes are unwrapped by their ok
 * flag, and that a project document that cannot be parsed stops the call before the worker.
 */
#include "support/build_paths.hpp"
#include "provider/commands/preview_services.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json.hpp"
#include "runtime/worker_bridge.hpp"
#include "support/command_surface_fixture.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::provider {
namespace preview_services_test {

using core::Json;
using testing::ScopedEnv;

// A project folder with its own World Bible and characters.
class PreviewTest : public testing::CommandSurfaceTest {
 protected:
  void SetUp() override {
    // Stopping workers first means the next command starts a worker under this fixture's
    // environment rather than reusing one from an earlier test.
    runtime::stop_backend_workers();
    testing::write_file(dir_.path() / "world-bible.json", R"({"entries":[{"id":"w1","canonicalName":"Harbor"}]})");
    testing::write_file(dir_.path() / "characters.json", R"([{"name":"Mira"}])");
  }
  void TearDown() override { runtime::stop_backend_workers(); }

  // What the worker received with the last call before this one.
  Json last_payload_seen() {
    // The echo call is itself appended to seen, so the entry before it is the last real call; with
    // fewer than two entries the result is null.
    auto echoed = runtime::call_backend_worker("echo", Json::object());
    EXPECT_TRUE(echoed) << echoed.error();
    if (!echoed) return Json();
    const Json& seen = (*echoed)["seen"];
    return seen.size() >= 2 ? seen[seen.size() - 2] : Json();
  }

  // Member order matters: the environment is set before the temporary folder is built, and
  // project_ reads dir_, which is declared before it.
  ScopedEnv worker_{"TAL_MOSK_BACKEND_EXE", talmosk::testing::test_worker_path()};
  ScopedEnv readonly_{"TAL_MOSK_READONLY_WORKER", "0"};
  testing::TempDir dir_;
  std::string project_ = dir_.path().string();
};

TEST_F(PreviewTest, WorkerReceivesTheCompletedRequestWithoutKeys) {
  const Json page = {{"projectPath", project_},
                     {"worldBible", {{"entries", Json::array()}}},
                     {"recentChapters", {"one"}},
                     {"settings",
                      {{"apiKey", "sk-planted"},
                       {"geminiApiKey", "g-planted"},
                       {"__runtimeSecrets", {{"openai", "sk-runtime"}}},
                       {"openaiSecretRef", "openai:default"},
                       {"style", "literary"}}}};
  // Wrapped once more: the inner request is taken.
  refused("ai_preview", {{"request", {{"request", page}}}});
  // Whether the command itself fails is not checked; only what the worker received is.
  const Json seen = last_payload_seen();
  EXPECT_EQ(seen["method"], "production_translate_preview_service");
  const Json& sent = seen["payload"]["request"];
  // The page's empty worldBible is replaced by the project's file, and characters come from
  // characters.json although the page sent none.
  EXPECT_EQ(sent["worldBible"], Json::parse(R"({"entries":[{"id":"w1","canonicalName":"Harbor"}]})"));
  EXPECT_EQ(sent["characters"], Json::parse(R"([{"name":"Mira"}])"));
  EXPECT_EQ(sent["recentChapters"], Json{"one"});
  // Keys and runtime secrets are removed, while the secret reference and the other settings stay.
  EXPECT_EQ(sent["settings"], Json::parse(R"({"openaiSecretRef":"openai:default","style":"literary"})"));
  EXPECT_EQ(seen.dump().find("planted"), std::string::npos);
  EXPECT_EQ(seen.dump().find("sk-runtime"), std::string::npos);
}

TEST_F(PreviewTest, RequestsPassThroughAsSent) {
  // A request that is not an object is forwarded unchanged, with nothing added from any project.
  refused("ai_summary_preview", {{"request", "plain text"}});
  Json seen = last_payload_seen();
  EXPECT_EQ(seen["method"], "production_summary_preview_service");
  EXPECT_EQ(seen["payload"], (Json{{"request", "plain text"}}));

  // A blank projectPath is not treated as a project, so no documents are loaded into the request.
  const Json blank_path = {{"projectPath", "   "}, {"styleBible", {{"tone", "dry"}}}, {"characters", Json::array()}};
  refused("ai_revision_preview", {{"request", blank_path}});
  seen = last_payload_seen();
  EXPECT_EQ(seen["method"], "production_revision_preview_service");
  EXPECT_EQ(seen["payload"], (Json{{"request", blank_path}}));
}

TEST_F(PreviewTest, WorkerRepliesUnwrapByTheirOkFlag) {
  struct Case {
    const char* name;
    Json reply;
    const char* error;  // null: the reply itself is the answer
  };
  // An ok flag that is missing or not a boolean is an envelope error. With ok false, a blank error
  // falls back to the trimmed detail, and with neither the fixed text Request failed is given.
  const Case cases[] = {
      {"ok only", Json{{"ok", true}}, nullptr},
      {"ok missing", Json{{"prompt", Json::object()}}, "Invalid ok IPC envelope: ok flag missing."},
      {"ok as text", Json{{"ok", "true"}}, "Invalid ok IPC envelope: ok flag missing."},
      {"blank error, detail", Json{{"ok", false}, {"error", "  "}, {"detail", " worker detail "}}, "worker detail"},
      {"nothing said", Json{{"ok", false}, {"error", ""}}, "Request failed."},
  };
  for (const Case& row : cases) {
    // The test worker follows the steps in the request: ok returns the given result as the reply,
    // and error fails with the given text.
    const Json request = {{"steps", {{{"do", "ok"}, {"result", row.reply}}}}};
    if (row.error == nullptr) {
      EXPECT_EQ(ok("ai_preview", {{"request", request}}), row.reply) << row.name;
    } else {
      EXPECT_EQ(refused("ai_preview", {{"request", request}}), row.error) << row.name;
    }
  }
  const Json failing = {{"steps", {{{"do", "error"}, {"error", "worker broke"}}}}};
  EXPECT_EQ(refused("ai_preview", {{"request", failing}}), "worker broke");
}

TEST_F(PreviewTest, UnreadableProjectDocumentStopsBeforeTheWorker) {
  // An unparsable terms.json is enough to fail the preview, and the worker's record shows that no
  // translate preview call was made.
  testing::write_file(dir_.path() / "terms.json", "{not json");
  const std::string error = refused("ai_preview", {{"request", {{"projectPath", project_}}}});
  EXPECT_FALSE(error.empty());
  const auto echoed = runtime::call_backend_worker("echo", Json::object());
  ASSERT_TRUE(echoed) << echoed.error();
  for (const Json& call : echoed->at("seen")) {
    EXPECT_NE(call["method"], "production_translate_preview_service");
  }
}

// The same commands against our own worker sidecar.
class BackendPreviewTest : public PreviewTest {
 protected:
  // Declared after the base members, this setting is applied after the test worker path and so
  // replaces it for these tests.
  ScopedEnv backend_{"TAL_MOSK_BACKEND_EXE", talmosk::testing::backend_path()};
};

TEST_F(BackendPreviewTest, PreviewsCompileFromTheProjectDocuments) {
  const Json page = {{"projectPath", project_},
                     {"worldBible", {{"entries", {{{"id", "page-only"}, {"canonicalName", "Not sent"}}}}}},
                     {"languageFrom", "English"},
                     {"languageTo", "Burmese"},
                     {"sourceText", "The harbor woke early."},
                     {"chapterNumber", 1},
                     {"segmentNumber", 1},
                     {"settings", {{"apiKey", "sk-planted"}}}};
  // The system prompt takes the World Bible from the project file, not from the page, and lists
  // the project's characters; the prompt hash is a 64-character string.
  const Json translation = ok("ai_preview", {{"request", page}});
  const std::string system = translation["prompt"]["systemPrompt"];
  EXPECT_NE(system.find("w1 Harbor"), std::string::npos) << system;
  EXPECT_EQ(system.find("page-only"), std::string::npos);
  EXPECT_NE(system.find("- Mira"), std::string::npos);
  EXPECT_EQ(translation["harness"]["issues"], Json::array());
  EXPECT_EQ(translation["runContract"]["promptHash"].get<std::string>().size(), 64u);

  Json revision_page = page;
  revision_page["draftText"] = "ဆိပ်ကမ်း";
  const Json revision = ok("ai_revision_preview", {{"request", revision_page}});
  EXPECT_TRUE(revision["issues"].is_array());
  EXPECT_TRUE(revision["warnings"].is_array());
  EXPECT_NE(revision["prompt"]["userPrompt"].get<std::string>().find("ဆိပ်ကမ်း"), std::string::npos);

  Json blank = page;
  blank["sourceText"] = "  ";
  // A blank source text still gives a preview, flagged with the source-missing issue rather than
  // refused.
  EXPECT_EQ(ok("ai_preview", {{"request", blank}})["harness"]["issues"], Json{"H_PRMT_SOURCE_MISSING"});
  const Json summary = ok("ai_summary_preview", {{"request", {{"projectPath", project_}, {"translatedText", "t"}}}});
  EXPECT_TRUE(summary["prompt"]["systemPrompt"].is_string());
  // Unlike the test worker, the backend refuses a request that is not a JSON object.
  EXPECT_EQ(refused("ai_preview", {{"request", "not an object"}}), "Preview request must be a JSON object.");
}

}  // namespace preview_services_test
}  // namespace talmosk::provider
