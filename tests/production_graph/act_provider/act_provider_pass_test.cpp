#include "production_graph/act_provider/act_provider_pass.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/hash.hpp"
#include "core/clock.hpp"
#include "db/design_anchors.hpp"
#include "db/design_sessions.hpp"
#include "db/pending_proposal_queries.hpp"
#include "platform/credential_store.hpp"
#include "project_host/chapters/progress_events.hpp"
#include "platform/memory_credential_store.hpp"
#include "production_graph/nodes/production_node_bodies.hpp"
#include "production_graph/orchestrator/production_nodes.hpp"
#include "production_graph/orchestrator/production_session.hpp"
#include "provider/client/catalog.hpp"
#include "runtime/batch_scheduler.hpp"
#include "runtime/chapter_abort_registry.hpp"
#include "runtime/worker_bridge.hpp"
#include "design_sessions/commands.hpp"
#include "design_sessions/production_run.hpp"
#include "support/build_paths.hpp"
#include "support/child_process.hpp"
#include "support/event_recorder.hpp"
#include "support/gold_sample_warehouse.hpp"
#include "support/mock_provider_server.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::production_graph {
namespace act_provider_pass_test {

using core::Json;

const bool kNoProxyForActPass = talmosk::testing::clear_proxy_environment();
constexpr const char* kStoredKey = "sk-mock-openai";
constexpr const char* kPlantedKey = "sk-planted-in-the-start-request";
constexpr const char* kChatCompletions = "/v1/chat/completions";

Json chat_reply(const std::string& content) {
  return {{"choices", Json::array({{{"index", 0},
                                    {"message", {{"role", "assistant"}, {"content", content}}},
                                    {"finish_reason", "stop"}}})},
          {"usage", {{"prompt_tokens", 11}, {"completion_tokens", 7}, {"total_tokens", 18}}}};
}

// Records every event a pass sends, from any thread.
struct RecordedProgress {
  std::mutex mutex;
  std::vector<Json> events;

  ProductionProgressSink sink() {
    return [this](std::string_view name, const Json& payload) {
      EXPECT_EQ(name, "native-chapter-production-progress");
      const std::lock_guard<std::mutex> lock(mutex);
      events.push_back(payload);
    };
  }
  std::vector<std::string> statuses() {
    const std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    for (const Json& event : events) out.push_back(event["status"].get<std::string>());
    return out;
  }
};

// A design session started on a real app.db with the studio's node bodies
// and the real worker, stopped at its act; the provider is the mock server,
// the key comes from an in-memory credential store.
class ActPass : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)kNoProxyForActPass;
    runtime::stop_backend_workers();
    test_db_ = talmosk::testing::open_test_db();
    install_production_node_bodies();
    auto entry = platform::open_credential_entry(platform::kCredentialService, "openai:default");
    ASSERT_TRUE(entry && store_.write_secret(*entry, kStoredKey));
    ASSERT_TRUE(talmosk::testing::register_supervisor_run(db(), "parent-1", "production"));
  }
  void TearDown() override {
    runtime::stop_backend_workers();
    for (std::size_t i = 0; i < kProductionNodeCount; ++i) {
      set_production_node_body(static_cast<ProductionNodeId>(i), {});
    }
  }

  // The deferred step result of a new session.
  Json deferred_session(Json settings_extra = Json::object(), std::string source = "The harbor woke early.",
                        std::optional<std::int64_t> max_auto_repropose = std::nullopt) {
    Json settings = {{"openaiSecretRef", "openai:default"},
                     {"modelId", "gpt-test"},
                     {"providerRetry", {{"maxAttempts", 1}}},
                     {"apiKey", kPlantedKey},
                     {"__runtimeSecrets", {{"openai", kPlantedKey}}}};
    settings.update(settings_extra);
    DesignSessionStartRequest start;
    start.project_id = "p1";
    start.entry_surface = "batch";
    start.scope_chapter_ids = {"ch1"};
    start.max_auto_repropose = max_auto_repropose;
    start.production_act_request = Json{{"task", "translate"},
                                        {"request",
                                         {{"chapterId", "ch1"},
                                          {"sourceText", source},
                                          {"languageFrom", "English"},
                                          {"languageTo", "Burmese"},
                                          {"supervisorParentRunId", "parent-1"},
                                          {"settings", settings}}}};
    auto started = start_production_design_session(db(), start);
    EXPECT_TRUE(started) << started.error();
    EXPECT_EQ(started->value("needsProductionFinalize", false), true) << started->dump();
    return *started;
  }

  // Every byte of the database files.
  std::string database_bytes() {
    std::string bytes;
    for (const char* suffix : {"", "-wal"}) {
      const std::filesystem::path path = test_db_->db_path().string() + suffix;
      if (std::filesystem::exists(path)) bytes += talmosk::testing::read_file(path);
    }
    return bytes;
  }

  db::AppDb& db() { return **test_db_; }
  std::unique_ptr<talmosk::testing::TestDb> test_db_;
  platform::MemoryCredentialStore store_;
  platform::ScopedCredentialStore scoped_store_{store_};
  talmosk::testing::MockProviderServer server_;
  provider::ScopedCloudApiBaseUrls origins_{server_.base_url(), server_.base_url()};
  talmosk::testing::ScopedEnv backend_{"TAL_MOSK_BACKEND_EXE", talmosk::testing::backend_path()};
  talmosk::testing::ScopedEnv readonly_{"TAL_MOSK_READONLY_WORKER", std::nullopt};
  talmosk::testing::ScopedEnv native_{"TAL_MOSK_NATIVE_PROVIDER_HTTP", std::nullopt};
};

TEST_F(ActPass, RefusalsComeBeforeAnythingIsRegistered) {
  const Json state = {{"sessionId", "s-1"}, {"projectId", "p1"}, {"entrySurface", "batch"}};
  struct Row {
    const char* name;
    Json input;
    const char* error;
  };
  const Row rows[] = {
      {"no act, no state", Json::object(), "Design session missing productionAct for provider finalize."},
      {"no state", Json{{"productionAct", Json::object()}}, "Design session missing state."},
      {"null state", Json{{"productionAct", Json::object()}, {"state", nullptr}}, "Design session missing sessionId."},
      {"null act", Json{{"productionAct", nullptr}, {"state", state}}, "Design production act missing task."},
      {"no request", Json{{"productionAct", {{"task", "translate"}}}, {"state", state}},
       "Design production act missing request."},
      {"task in capitals", Json{{"productionAct", {{"task", "Translate"}, {"request", Json::object()}}}, {"state", state}},
       "Unsupported design production task: Translate"},
  };
  RecordedProgress progress;
  for (const Row& row : rows) {
    auto refused = run_design_production_act_with_provider(db(), progress.sink(), row.input);
    ASSERT_FALSE(refused) << row.name;
    EXPECT_EQ(refused.error(), row.error) << row.name;
  }
  EXPECT_TRUE(progress.statuses().empty());
  const talmosk::testing::ScopedEnv off("TAL_MOSK_NATIVE_PROVIDER_HTTP", "FALSE");
  EXPECT_EQ(run_design_production_act_with_provider(db(), std::nullopt, Json::object()).error(),
            "Native provider HTTP is disabled (TAL_MOSK_NATIVE_PROVIDER_HTTP=0). Production requires the native "
            "host.");
}

TEST_F(ActPass, TheActGoesToTheMockWithTheStoredKeyAndTheRunFinishes) {
  ::testing::internal::CaptureStderr();
  const Json deferred = deferred_session();
  const std::string run_id = deferred["state"]["trace"]["runId"];
  const Json& act = deferred["productionAct"];
  EXPECT_EQ(act["task"], "translate");
  EXPECT_TRUE(act["request"].contains("precompiledProduction"));
  server_.reply_json(kChatCompletions, chat_reply("  ဆိပ်ကမ်း နိုးလာသည်။  "));

  RecordedProgress progress;
  auto finished = run_design_production_act_with_provider(db(), progress.sink(), deferred);
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ((*finished)["ok"], true) << finished->dump();
  EXPECT_FALSE(finished->contains("needsProductionFinalize") && (*finished)["needsProductionFinalize"] == true);
  EXPECT_EQ(progress.statuses(), (std::vector<std::string>{"waiting", "completed"}));
  EXPECT_EQ(progress.events.front()["surface"], "Batch");
  // While the request is out the page reads that the run waits for the model.
  EXPECT_EQ(progress.events.front()["phase"], "provider_wait");
  EXPECT_EQ(progress.events.front()["notification"]["summary"], "Translate — waiting for model.");
  EXPECT_EQ(progress.events.front()["runId"], run_id);
  EXPECT_EQ(progress.events.back()["step"], "proposal_persist");

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(server_.violations().empty()) << server_.violations().front();
  EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + kStoredKey);
  const Json body = requests[0].json();
  EXPECT_NE(body["messages"][1]["content"].get<std::string>().find("The harbor woke early."), std::string::npos);

  // The stored session holds the act, and no key anywhere.
  const Json stored = db::get_design_session_row(db(), deferred["state"]["sessionId"].get<std::string>())->at("state");
  EXPECT_EQ(stored["act"]["translation"], "ဆိပ်ကမ်း နိုးလာသည်။");
  EXPECT_FALSE(stored.contains("pendingProductionActProvider"));
  const std::string bytes = database_bytes();
  EXPECT_EQ(bytes.find(kPlantedKey), std::string::npos);
  EXPECT_EQ(bytes.find(kStoredKey), std::string::npos);
  EXPECT_EQ(stderr_text.find(kPlantedKey), std::string::npos);
  EXPECT_EQ(stderr_text.find(kStoredKey), std::string::npos);
}

// An abort of the run id, or of the batch the run registered with, while the
// provider's reply is held: the act ends with the abort error, the pass with
// a "failed" event, and the session still waits for its act.
TEST_F(ActPass, AnAbortWhileTheReplyIsHeldEndsThePassAndSavesNothing) {
  struct Row {
    const char* name;
    void (*abort)(const std::string& run_id);
  };
  const Row rows[] = {
      {"run id", [](const std::string& run_id) { runtime::abort_chapter_production_run(run_id); }},
      {"batch", [](const std::string&) { runtime::abort_batch_run("p1"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    runtime::begin_batch_run("p1");
    const Json deferred = deferred_session();
    const std::string session_id = deferred["state"]["sessionId"];
    const std::string run_id = deferred["state"]["trace"]["runId"];
    const auto gate = std::make_shared<talmosk::testing::MockChunkGate>();
    server_.reply_held_json(kChatCompletions, chat_reply("never seen"), gate);
    const std::size_t before = server_.requests().size();

    RecordedProgress progress;
    auto pass = std::async(std::launch::async, [&] {
      return run_design_production_act_with_provider(db(), progress.sink(), deferred);
    });
    server_.wait_for_requests(before + 1);
    row.abort(run_id);
    auto ended = pass.get();
    gate->open();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), "Native provider request aborted.");
    EXPECT_EQ(progress.statuses(), (std::vector<std::string>{"waiting", "failed"}));
    const Json stored = db::get_design_session_row(db(), session_id)->at("state");
    EXPECT_TRUE(stored.contains("pendingProductionActProvider")) << "the session still waits for its act";
    EXPECT_FALSE(stored.contains("act"));
    // The pass released the run: a new flag for the id starts clear, and a
    // later batch abort no longer reaches it.
    runtime::abort_batch_run("p1");
    EXPECT_FALSE(runtime::get_chapter_abort_flag(run_id)->load());
    runtime::remove_chapter_abort_flag(run_id);
  }
  runtime::begin_batch_run("p1");
}

TEST_F(ActPass, RecoveryCompilesAMissingBundleFromTheStoredSession) {
  const Json deferred = deferred_session();
  const std::string session_id = deferred["state"]["sessionId"];
  Json request = deferred["productionAct"]["request"];
  request.erase("precompiledProduction");
  auto recovered = recover_act_request_compile(db(), session_id, "translate", request);
  ASSERT_TRUE(recovered) << recovered.error();
  EXPECT_EQ(recovered->request["precompiledProduction"], recovered->bundle);
  EXPECT_EQ(recovered->bundle["task"], "translate");

  auto kept = recover_act_request_compile(db(), " ", "translate", Json{{"precompiledProduction", Json::object()}});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->bundle, Json::object());
  auto wrapped = recover_act_request_compile(db(), session_id, "translate", nullptr);
  ASSERT_TRUE(wrapped) << wrapped.error();
  EXPECT_EQ(wrapped->request.size(), 1u);
  EXPECT_EQ(recover_act_request_compile(db(), "  ", "translate", Json{{"precompiledProduction", nullptr}}).error(),
            "sessionId is required for graph act compile recovery.");
  EXPECT_EQ(recover_act_request_compile(db(), " nope ", "translate", Json::object()).error(),
            "Design session not found: nope");
}

std::string repeated_word(const std::string& word, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += (i ? " " : "") + word;
  return out;
}

// A chapter the worker cuts into three slices goes to the provider one slice
// per request, each pass deferring the next, until the segment loop is done.
// The chapter has no project folder, so nothing is saved.
TEST_F(ActPass, AChapterOfThreeSlicesTakesOneRequestPerSlice) {
  const std::vector<std::string> words = {"alpha", "bravo", "delta"};
  std::string source;
  for (const std::string& word : words) source += (source.empty() ? "" : "\n\n") + repeated_word(word, 100);
  const Json deferred = deferred_session(Json{{"probedContextWindowTokens", 500}}, source);
  const std::string session_id = deferred["state"]["sessionId"];
  EXPECT_EQ(deferred["productionAct"]["request"]["chapterSegmentTranslate"], true);
  for (int i = 0; i < 3; ++i) server_.reply_json(kChatCompletions, chat_reply("slice " + std::to_string(i + 1)));

  RecordedProgress progress;
  auto finished = run_design_production_act_with_provider(db(), progress.sink(), deferred);
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ((*finished)["ok"], true) << finished->dump();
  EXPECT_EQ(progress.statuses(), (std::vector<std::string>{"waiting", "waiting", "waiting", "completed"}));
  // Each slice's wait names its slice, so the page shows "segment k of n" while the request is out.
  for (std::size_t i = 0; i < 3; ++i) {
    const Json& wait = progress.events[i];
    EXPECT_EQ(wait["phase"], "segment");
    EXPECT_EQ(wait["nodeId"], "act_segment");
    EXPECT_EQ(wait["segmentIndex"], i);
    EXPECT_EQ(wait["segmentTotal"], 3);
    EXPECT_EQ(wait["notification"]["summary"],
              "Translate — segment " + std::to_string(i + 1) + " of 3, waiting for model.");
  }

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string user = requests[i].json()["messages"][1]["content"];
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(user.find(words[k]) != std::string::npos, k == i) << "request " << i << " word " << words[k];
    }
  }
  const Json stored = db::get_design_session_row(db(), session_id)->at("state");
  const Json& results = stored["productionLoop"]["segmentResults"];
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[2]["text"], "slice 3");
  EXPECT_EQ(results[0]["index"], 1);
  EXPECT_EQ(stored["productionLoop"]["segmentActIndex"], 3);
}

// A clock that stands still until the test moves it; safe to read from the
// pass's thread while the test thread moves it.
class HeldRetryClock final : public core::Clock {
 public:
  core::SystemTime now() const override { return core::SystemTime(std::chrono::nanoseconds(at_ns_.load())); }
  void advance(std::chrono::nanoseconds by) { at_ns_ += by.count(); }

 private:
  std::atomic<std::int64_t> at_ns_{std::chrono::nanoseconds(std::chrono::hours(480000)).count()};
};

// A provider retry while the second slice is in flight reports the second
// slice: the pass follows the state each finalize hands back, not the one it
// was handed. The retry's wait ends when the test moves the clock; the event
// goes out before the wait takes its deadline from the clock, so the clock is
// moved until the pass ends (a single move could come first and leave the
// wait an hour from the held clock).
TEST_F(ActPass, ARetryDuringTheSecondSliceReportsTheSecondSlice) {
  std::string source;
  for (const char* word : {"alpha", "bravo", "delta"}) {
    source += (source.empty() ? "" : "\n\n") + repeated_word(word, 100);
  }
  const Json deferred =
      deferred_session(Json{{"probedContextWindowTokens", 500}, {"providerRetry", {{"maxAttempts", 2}}}}, source);
  server_.reply_json(kChatCompletions, chat_reply("slice 1"));
  server_.reply_json(kChatCompletions, Json{{"error", {{"message", "overloaded"}}}}, 503);
  server_.reply_json(kChatCompletions, chat_reply("slice 2"));
  server_.reply_json(kChatCompletions, chat_reply("slice 3"));

  HeldRetryClock clock;
  const core::ScopedClock held(clock);
  talmosk::testing::EventRecorder recorder(std::string(project_host::kChapterProductionProgressEvent));
  auto pass = std::async(std::launch::async,
                         [&] { return run_design_production_act_with_provider(db(), std::nullopt, deferred); });
  Json retry;
  for (std::size_t seen = 1; retry.is_null(); ++seen) {
    recorder.wait_for(seen);
    const Json event = recorder.events()[seen - 1];
    if (event.value("step", "") == "provider_retry") retry = event;
  }
  while (pass.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    clock.advance(std::chrono::hours(1));
  }
  auto finished = pass.get();
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(server_.requests().size(), 4u);
  EXPECT_EQ(retry["segmentIndex"], 1) << retry.dump();
  EXPECT_EQ(retry["segmentTotal"], 3) << retry.dump();
}

// A driver process whose output is read line by line.
class DriverProcess {
 public:
  explicit DriverProcess(std::vector<std::string> args) : child_(std::move(args)) {}

  // The next line that starts with `prefix`, without it; "" at the end.
  std::string line_starting(const std::string& prefix) {
    while (auto text = child_.next_line()) {
      if (text->rfind(prefix, 0) == 0) return text->substr(prefix.size());
      if (text->rfind("error ", 0) == 0) ADD_FAILURE() << *text;
    }
    return "";
  }
  void kill_now() { child_.stop(SIGKILL); }
  int wait_exit() { return child_.wait_exit(); }

 private:
  talmosk::testing::ChildProcess child_;
};

// The fixture project of the end-to-end runs: project "p1" whose chapter
// "ch1" is an English chapter of three paragraphs that the worker cuts into
// three slices (with the driver's probed window), a glossary, style and world
// bibles, one open design anchor on the chapter (a first translation
// retrieves on the host only for a goal that names anchors), and a
// gold-sample warehouse with one Burmese exemplar.
struct ProductionFixtureProject {
  static constexpr const char* kGlossaryTerm = "Eldor";
  static constexpr const char* kAnchorInstruction = "Keep the harbor calm and unhurried.";
  static constexpr const char* kGoldExemplar = "ပင်လယ်လေသည် ငြိမ်သက်စွာ တိုက်ခတ်နေသည်။";

  ProductionFixtureProject() {
    const char* sentences[] = {"The harbor woke early under a grey sky.",
                               "Fishermen pulled their nets across the wet stones.",
                               "A bell rang twice from the customs house.",
                               "Children ran between the drying racks, laughing at the gulls.",
                               "Old Min counted the boats and frowned at the empty mooring.",
                               "Smoke from the tea stalls drifted over the water.",
                               "Nobody spoke of the storm that had passed in the night."};
    for (const char* word : {"Alpha", "Bravo", "Delta"}) {
      std::string paragraph = word;
      // Two rounds of the sentences: a paragraph too long to share a slice
      // with another under the driver's window.
      for (int round = 0; round < 2; ++round) {
        for (const char* sentence : sentences) paragraph += std::string(" ") + sentence;
      }
      paragraphs.push_back(paragraph);
      source += (source.empty() ? "" : "\n\n") + paragraph;
    }
    talmosk::testing::write_file(folder / "project.json", R"({"id":"p1","name":"Harbor","projectType":"translation"})");
    talmosk::testing::write_file(
        folder / "chapters.json",
        Json::array({{{"id", "ch1"}, {"title", "The Harbor"}, {"original", source}, {"translated", ""}}}).dump());
    talmosk::testing::write_file(folder / "terms.json",
                                 Json::array({{{"sourceTerm", kGlossaryTerm}, {"targetTerm", "အယ်လ်ဒေါ"}}}).dump());
    talmosk::testing::write_file(folder / "style-bible.json",
                                 Json{{"narrationRules", {"Plain, calm narration."}}}.dump());
    talmosk::testing::write_file(folder / "world-bible.json", Json{{"entries", Json::array()}}.dump());
    talmosk::testing::write_gold_sample_warehouse(
        warehouse / "gold.db", {talmosk::testing::gold_fixture_record("gs-1", kGoldExemplar)});
  }

  // Writes the design anchor into `db` and answers its id.
  std::string add_anchor(db::AppDb& db) const {
    auto anchor = db::upsert_design_anchor_row(db, Json{{"projectId", "p1"},
                                                        {"chapterId", "ch1"},
                                                        {"paragraphIndex", 0},
                                                        {"startInParagraph", 0},
                                                        {"endInParagraph", 5},
                                                        {"excerpt", "Alpha"},
                                                        {"intent", "tone_anchor"},
                                                        {"instruction", kAnchorInstruction}});
    EXPECT_TRUE(anchor) << anchor.error();
    return anchor ? (*anchor)["anchor"]["id"].get<std::string>() : std::string();
  }

  // A Burmese reply for slice `n` (1-based), about as long as its paragraph.
  static std::string slice_reply(int n) {
    const char* digits[] = {"၁", "၂", "၃"};
    std::string reply = std::string("(") + digits[n - 1] + ")";
    for (const char* sentence : {"ဆိပ်ကမ်းမြို့သည် မိုးညိုသော ကောင်းကင်အောက်တွင် စောစော နိုးထလာသည်။",
                                 "တံငါသည်များက စိုစွတ်သော ကျောက်တုံးများပေါ်မှ ပိုက်ကွန်များကို ဆွဲတင်ကြသည်။",
                                 "အကောက်ခွန်ရုံးမှ ခေါင်းလောင်းသံ နှစ်ကြိမ် မြည်လာသည်။",
                                 "ကလေးများသည် ငါးခြောက်စင်များကြားတွင် ပြေးလွှားရင်း စင်ယော်များကို ရယ်မောကြသည်။",
                                 "ဦးမင်းသည် လှေများကို ရေတွက်ပြီး လွတ်နေသော ဆိပ်ခံကို ကြည့်ကာ မျက်မှောင်ကြုတ်သည်။",
                                 "လက်ဖက်ရည်ဆိုင်များမှ မီးခိုးများသည် ရေပြင်ပေါ်သို့ လွင့်မျောသွားသည်။",
                                 "ညက ဖြတ်သွားသော မုန်တိုင်းအကြောင်းကို မည်သူမျှ မပြောကြပါ။"}) {
      reply += std::string(" ") + sentence;
    }
    return reply;
  }

  talmosk::testing::TempDir folder;
  talmosk::testing::TempDir warehouse;
  std::vector<std::string> paragraphs;
  std::string source;
};

// The chapter proposals of project p1.
std::vector<Json> chapter_proposals(db::AppDb& db) {
  auto listed = db::list_pending_proposals(db, db::PendingProposalListFilter{.project_id = "p1", .kind = "chapter"});
  EXPECT_TRUE(listed) << listed.error();
  return listed ? *listed : std::vector<Json>{};
}

// Rewrites a stored session the way rows were stored before large parts were
// shared: each row holds its whole document as text (state_format 0), and
// the session has no stored parts.
void store_as_whole_text(db::AppDb& db, const std::string& session_id) {
  const Json state = db::get_design_session_row(db, session_id)->at("state");
  const Json checkpoints = db::list_design_session_checkpoints(db, session_id)->at("checkpoints");
  ASSERT_FALSE(checkpoints.empty());
  auto rewritten = db.with_connection([&](db::Connection& c) -> core::Result<void> {
    auto row = c.execute("UPDATE design_sessions SET state_json = ?1, state_format = 0 WHERE id = ?2", state.dump(),
                         session_id);
    if (!row) return core::fail(row.error());
    for (const Json& checkpoint : checkpoints) {
      auto done = c.execute("UPDATE design_session_checkpoints SET state_json = ?1, state_format = 0 WHERE id = ?2",
                            checkpoint["state"].dump(), checkpoint["checkpointId"].get<std::string>());
      if (!done) return core::fail(done.error());
    }
    auto parts = c.execute("DELETE FROM design_session_documents WHERE session_id = ?1", session_id);
    if (!parts) return core::fail(parts.error());
    return {};
  });
  ASSERT_TRUE(rewritten) << rewritten.error();
}

// End to end across processes, every node real: a driver produces the
// fixture chapter and is killed while the third slice's reply is held; its
// stored session is put back in the form of rows stored before large parts
// were shared (a session of an earlier version of the studio); a second
// driver resumes it, only the third slice goes to the provider again, and the
// merged chapter is checked again by the harness and saved as one pending
// chapter proposal.
TEST_F(ActPass, AKilledDriverIsResumedFromTheStoredSession) {
  const ProductionFixtureProject project;
  const std::string anchor_id = project.add_anchor(db());
  const talmosk::testing::ScopedEnv gold("GOLD_SAMPLE_DB_PATH", (project.warehouse / "gold.db").string());
  const auto gate = std::make_shared<talmosk::testing::MockChunkGate>();
  server_.reply_json(kChatCompletions, chat_reply(ProductionFixtureProject::slice_reply(1)));
  server_.reply_json(kChatCompletions, chat_reply(ProductionFixtureProject::slice_reply(2)));
  server_.reply_held_json(kChatCompletions, chat_reply("lost with the first driver"), gate);
  const std::string driver = talmosk::testing::production_act_driver_path();
  const std::string db_path = test_db_->db_path().string();

  std::string session_id;
  {
    DriverProcess first({driver, db_path, server_.base_url(), "start", project.folder.path().string(), anchor_id});
    session_id = first.line_starting("session ");
    ASSERT_FALSE(session_id.empty());
    ASSERT_TRUE(server_.wait_for_requests(3, std::chrono::minutes(2))) << "the first driver stopped before its third slice";
    first.kill_now();
  }
  gate->open();
  EXPECT_TRUE(chapter_proposals(db()).empty()) << "nothing is saved before the last slice";
  store_as_whole_text(db(), session_id);
  server_.reply_json(kChatCompletions, chat_reply(ProductionFixtureProject::slice_reply(3)));
  DriverProcess second({driver, db_path, server_.base_url(), "resume", session_id});
  EXPECT_EQ(second.line_starting("session "), session_id);
  const std::string result = second.line_starting("result ");
  EXPECT_EQ(second.wait_exit(), 0);
  ASSERT_FALSE(result.empty());
  EXPECT_EQ(Json::parse(result)["ok"], true) << result;

  // One request per slice, the third twice; each holds its own slice, the
  // context the host retrieved, the anchor's note and the exemplar the
  // warehouse picked, and carries the stored key.
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_TRUE(server_.violations().empty()) << server_.violations().front();
  const char* markers[] = {"Alpha", "Bravo", "Delta"};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    EXPECT_EQ(requests[i].header("Authorization"), std::string("Bearer ") + kStoredKey);
    const std::string prompt = requests[i].json()["messages"].dump();
    const std::size_t slice = i < 3 ? i : 2;
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(prompt.find(project.paragraphs[k]) != std::string::npos, k == slice) << markers[k];
    }
    EXPECT_NE(prompt.find("Chapter 1, segment " + std::to_string(slice + 1) + "."), std::string::npos);
    EXPECT_NE(prompt.find(ProductionFixtureProject::kGlossaryTerm), std::string::npos);
    EXPECT_NE(prompt.find(ProductionFixtureProject::kAnchorInstruction), std::string::npos);
    EXPECT_NE(prompt.find(ProductionFixtureProject::kGoldExemplar), std::string::npos);
  }

  // The merged chapter went through the harness again and was saved once.
  const Json stored = db::get_design_session_row(db(), session_id)->at("state");
  EXPECT_EQ(stored["productionLoop"]["segmentResults"].size(), 3u);
  const std::string merged = ProductionFixtureProject::slice_reply(1) + "\n\n" +
                             ProductionFixtureProject::slice_reply(2) + "\n\n" +
                             ProductionFixtureProject::slice_reply(3);
  EXPECT_EQ(stored["act"]["translation"], merged);
  // The harness ran again over the merged text: its narration-register
  // warning is about the whole chapter, and the proposal carries it.
  EXPECT_TRUE(stored["harnessReview"]["debug"].contains("segmentMerge"));
  EXPECT_EQ(stored["harnessReview"]["qualityState"], "warning") << stored["harnessReview"].dump();
  EXPECT_EQ(stored["harnessReview"]["signals"][0]["code"], "H_OUT_FORMAL_ENDINGS");
  EXPECT_EQ(stored["harnessReview"]["debug"]["outputHarness"]["stats"]["paragraphCountDelta"], 0);
  const std::vector<Json> proposals = chapter_proposals(db());
  ASSERT_EQ(proposals.size(), 1u);
  const Json& proposal = proposals.front();
  EXPECT_EQ(proposal["tier"], 2);
  EXPECT_EQ(proposal["status"], "pending_human_promote");
  EXPECT_EQ(proposal["chapterId"], "ch1");
  EXPECT_EQ(proposal["payload"]["suggestedText"], merged);
  EXPECT_EQ(proposal["payload"]["sourceHash"], core::sha256_hex(project.source));
  EXPECT_EQ(proposal["payload"]["designSessionId"], session_id);
  EXPECT_EQ(proposal["payload"]["qualityState"], "warning");
  EXPECT_EQ(proposal["payload"]["harnessWarningCount"], 1);
  EXPECT_EQ(stored["act"]["proposalRelativePath"], "sqlite:pending_proposals:" + proposal["id"].get<std::string>());
  const std::string bytes = database_bytes();
  EXPECT_EQ(bytes.find(kStoredKey), std::string::npos);
}

// The ids of the stored design sessions.
std::vector<std::string> design_session_ids(db::AppDb& db) {
  std::vector<std::string> ids;
  auto listed = db.with_connection([&](db::Connection& c) -> core::Result<void> {
    auto statement = c.prepare("SELECT id FROM design_sessions ORDER BY id");
    if (!statement) return core::fail(statement.error());
    while (statement->step().value_or(false)) ids.push_back(statement->text(0).value_or(""));
    return {};
  });
  EXPECT_TRUE(listed) << listed.error();
  return ids;
}

// The chapter proposals of one design session.
std::vector<Json> session_proposals(db::AppDb& db, const std::string& session_id) {
  std::vector<Json> found;
  for (const Json& proposal : chapter_proposals(db)) {
    if (proposal["payload"].value("designSessionId", "") == session_id) found.push_back(proposal);
  }
  return found;
}

// A driver killed at each point of the run is resumed from what it stored:
// every slice goes to the model exactly once over both drivers (none is
// asked again once its answer was stored), and the session ends as a run
// that was never killed does, waiting for the compare with exactly one
// proposal of the merged chapter. Such a session resumed once more runs
// nothing and saves nothing.
TEST_F(ActPass, AKilledRunIsResumedFromAnyCheckpoint) {
  const ProductionFixtureProject project;
  const std::string anchor_id = project.add_anchor(db());
  const talmosk::testing::ScopedEnv gold("GOLD_SAMPLE_DB_PATH", (project.warehouse / "gold.db").string());
  const std::string driver = talmosk::testing::production_act_driver_path();
  const std::string db_path = test_db_->db_path().string();
  const std::string merged = ProductionFixtureProject::slice_reply(1) + "\n\n" +
                             ProductionFixtureProject::slice_reply(2) + "\n\n" +
                             ProductionFixtureProject::slice_reply(3);
  const char* kill_points[] = {
      "act_segment",       // the start phase, right after plan_segments: nothing asked yet
      "act@2",             // the first slice answered and stored
      "merge_segments",    // the third slice answered and stored
      "harness_review",    // the slices merged
      "persist_proposal",  // the merged chapter checked, the proposal not yet saved
  };
  for (const char* point : kill_points) {
    SCOPED_TRACE(point);
    const std::size_t asked_before = server_.requests().size();
    for (int n = 1; n <= 3; ++n) server_.reply_json(kChatCompletions, chat_reply(ProductionFixtureProject::slice_reply(n)));
    const std::vector<std::string> before = design_session_ids(db());
    {
      const talmosk::testing::ScopedEnv kill("TAL_MOSK_DRIVER_EXIT_AT", point);
      DriverProcess first({driver, db_path, server_.base_url(), "start", project.folder.path().string(), anchor_id});
      EXPECT_EQ(first.wait_exit(), 9) << "the driver reached its kill point";
    }
    std::vector<std::string> after = design_session_ids(db());
    ASSERT_EQ(after.size(), before.size() + 1);
    std::string session_id;
    for (const std::string& id : after) {
      if (std::find(before.begin(), before.end(), id) == before.end()) session_id = id;
    }
    EXPECT_EQ(db::get_design_session_row(db(), session_id)->at("state")["status"], "running");
    EXPECT_TRUE(session_proposals(db(), session_id).empty());

    DriverProcess second({driver, db_path, server_.base_url(), "resume", session_id});
    const std::string result = second.line_starting("result ");
    EXPECT_EQ(second.wait_exit(), 0);
    ASSERT_FALSE(result.empty());
    EXPECT_EQ(Json::parse(result)["ok"], true) << result;
    EXPECT_EQ(server_.requests().size() - asked_before, 3u) << "each slice asked once";

    const Json stored = db::get_design_session_row(db(), session_id)->at("state");
    EXPECT_EQ(stored["status"], "interrupted") << "waiting for the compare, as an uninterrupted run ends";
    EXPECT_EQ(stored["productionLoop"]["segmentResults"].size(), 3u);
    EXPECT_EQ(stored["act"]["translation"], merged);
    const std::vector<Json> proposals = session_proposals(db(), session_id);
    ASSERT_EQ(proposals.size(), 1u);
    EXPECT_EQ(proposals.front()["payload"]["suggestedText"], merged);

    DriverProcess again({driver, db_path, server_.base_url(), "resume", session_id});
    const std::string repeated = again.line_starting("result ");
    EXPECT_EQ(again.wait_exit(), 0);
    EXPECT_EQ(Json::parse(repeated)["ok"], true) << repeated;
    EXPECT_EQ(server_.requests().size() - asked_before, 3u) << "an ended session asks nothing";
    EXPECT_EQ(session_proposals(db(), session_id).size(), 1u);
  }
}

// Two resumes of one session at once: one asks the model for the slice still
// missing, the other waits for it and finds the session ended.
TEST_F(ActPass, TwoResumesAtOnceAskTheModelOnce) {
  const ProductionFixtureProject project;
  const std::string anchor_id = project.add_anchor(db());
  const talmosk::testing::ScopedEnv gold("GOLD_SAMPLE_DB_PATH", (project.warehouse / "gold.db").string());
  const std::string driver = talmosk::testing::production_act_driver_path();
  const std::string db_path = test_db_->db_path().string();
  for (int n = 1; n <= 3; ++n) server_.reply_json(kChatCompletions, chat_reply(ProductionFixtureProject::slice_reply(n)));
  {
    const talmosk::testing::ScopedEnv kill("TAL_MOSK_DRIVER_EXIT_AT", "act@3");
    DriverProcess first({driver, db_path, server_.base_url(), "start", project.folder.path().string(), anchor_id});
    EXPECT_EQ(first.wait_exit(), 9);
  }
  ASSERT_EQ(server_.requests().size(), 2u);
  const std::vector<std::string> sessions = design_session_ids(db());
  ASSERT_EQ(sessions.size(), 1u);
  DriverProcess one({driver, db_path, server_.base_url(), "resume", sessions.front()});
  DriverProcess two({driver, db_path, server_.base_url(), "resume", sessions.front()});
  for (DriverProcess* resume : {&one, &two}) {
    const std::string result = resume->line_starting("result ");
    EXPECT_EQ(resume->wait_exit(), 0);
    ASSERT_FALSE(result.empty());
    EXPECT_EQ(Json::parse(result)["ok"], true) << result;
  }
  EXPECT_EQ(server_.requests().size(), 3u) << "the third slice asked once";
  EXPECT_EQ(session_proposals(db(), sessions.front()).size(), 1u);
}

// An abort of the run id while a slice's reply is held ends the pass with
// the abort error and a "failed" event; the session still waits for that
// slice and no proposal is saved.
TEST_F(ActPass, AnAbortWhileASliceIsHeldSavesNoProposal) {
  const ProductionFixtureProject project;
  DesignSessionStartRequest start;
  start.project_id = "p1";
  start.entry_surface = "batch";
  start.scope_chapter_ids = {"ch1"};
  start.anchor_ids = {project.add_anchor(db())};
  start.production_act_request = Json{{"task", "translate"},
                                      {"request",
                                       {{"projectPath", project.folder.path().string()},
                                        {"chapterId", "ch1"},
                                        {"chapterNumber", 1},
                                        {"sourceText", project.source},
                                        {"languageFrom", "English"},
                                        {"languageTo", "Burmese"},
                                        {"supervisorParentRunId", "parent-1"},
                                        {"settings",
                                         {{"openaiSecretRef", "openai:default"},
                                          {"modelId", "gpt-test"},
                                          {"providerRetry", {{"maxAttempts", 1}}},
                                          {"probedContextWindowTokens", 500}}}}}};
  const talmosk::testing::ScopedEnv gold("GOLD_SAMPLE_DB_PATH", (project.warehouse / "gold.db").string());
  auto deferred = start_production_design_session(db(), start);
  ASSERT_TRUE(deferred) << deferred.error();
  const std::string session_id = (*deferred)["state"]["sessionId"];
  const std::string run_id = (*deferred)["state"]["trace"]["runId"];
  const auto gate = std::make_shared<talmosk::testing::MockChunkGate>();
  server_.reply_json(kChatCompletions, chat_reply(ProductionFixtureProject::slice_reply(1)));
  server_.reply_held_json(kChatCompletions, chat_reply("never seen"), gate);

  RecordedProgress progress;
  auto pass = std::async(std::launch::async, [&] {
    return run_design_production_act_with_provider(db(), progress.sink(), *deferred);
  });
  server_.wait_for_requests(2);
  runtime::abort_chapter_production_run(run_id);
  auto ended = pass.get();
  gate->open();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "Native provider request aborted.");
  EXPECT_EQ(progress.statuses(), (std::vector<std::string>{"waiting", "waiting", "failed"}));
  const Json stored = db::get_design_session_row(db(), session_id)->at("state");
  EXPECT_TRUE(stored.contains("pendingProductionActProvider"));
  EXPECT_EQ(stored["productionLoop"]["segmentResults"].size(), 1u);
  EXPECT_FALSE(stored.contains("act"));
  EXPECT_TRUE(chapter_proposals(db()).empty());
  runtime::remove_chapter_abort_flag(run_id);
}

// A session allowed many automatic passes on a source whose every reply the
// checks rate blocked_reviewable (English text for a Burmese target).
class LoopingSession : public ActPass {
 protected:
  static constexpr std::int64_t kManyPasses = 1000;
  static Json blocked_reply() { return chat_reply("The harbor woke early, and nobody translated it."); }

  auto run_async(const Json& started, RecordedProgress& progress) {
    return std::async(std::launch::async, [this, started, &progress] {
      return design_sessions::run_design_session_production(started, &started["state"]["productionActRequest"],
                                                            progress.sink(), db());
    });
  }
};

TEST_F(LoopingSession, LeftAloneItEndsAfterTwoPassesWithoutImprovement) {
  const Json started = deferred_session(Json::object(), "The harbor woke early.", kManyPasses);
  const std::string session_id = started["state"]["sessionId"];
  for (int i = 0; i < 8; ++i) server_.reply_json(kChatCompletions, blocked_reply());

  RecordedProgress progress;
  auto ended = run_async(started, progress).get();
  ASSERT_TRUE(ended) << ended.error();
  const Json stored = db::get_design_session_row(db(), session_id)->at("state");
  EXPECT_EQ(stored["autoReproposePasses"], 1) << "the first pass and one repropose pass";
  EXPECT_EQ(stored["reproposeBaselineQuality"], "blocked_reviewable");
  EXPECT_EQ((*ended)["state"]["qualityState"], "blocked_reviewable");
  EXPECT_LE(server_.requests().size(), 4u);
}

// A cancel while a pass waits for the provider stops the call and ends the
// session as cancelled; the run returns long before the reply would come.
TEST_F(LoopingSession, ACancelWhileItRunsEndsItCancelled) {
  const Json started = deferred_session(Json::object(), "The harbor woke early.", kManyPasses);
  const std::string session_id = started["state"]["sessionId"];
  const auto gate = std::make_shared<talmosk::testing::MockChunkGate>();
  server_.reply_json(kChatCompletions, blocked_reply());
  server_.reply_held_json(kChatCompletions, blocked_reply(), gate);

  RecordedProgress progress;
  auto run = run_async(started, progress);
  server_.wait_for_requests(2);
  auto cancelled = design_sessions::resume_design_session_command(db(), session_id, Json{{"type", "cancel"}});
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ((*cancelled)["result"]["ok"], true) << cancelled->dump();
  // Generous: the abort is seen within the provider call's poll interval.
  ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  gate->open();
  auto ended = run.get();
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ((*ended)["ok"], false);
  EXPECT_EQ((*ended)["error"], "Design production cancelled.");
  const Json stored = db::get_design_session_row(db(), session_id)->at("state");
  EXPECT_EQ(stored["status"], "cancelled");
  EXPECT_FALSE(stored.contains("pendingProductionActProvider"));
  EXPECT_EQ(server_.requests().size(), 2u);
  EXPECT_FALSE(take_design_session_cancel_request(session_id)) << "the run took the request";

  // A cancel of a session that no run drives here ends it at once.
  const Json idle = deferred_session();
  const std::string idle_id = idle["state"]["sessionId"];
  auto idle_cancel = design_sessions::resume_design_session_command(db(), idle_id, Json{{"type", "cancel"}});
  ASSERT_TRUE(idle_cancel) << idle_cancel.error();
  EXPECT_EQ(db::get_design_session_row(db(), idle_id)->at("state")["status"], "cancelled");
}

}  // namespace act_provider_pass_test
}  // namespace talmosk::production_graph
