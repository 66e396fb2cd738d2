// Developer telemetry: the upload and notice rules, the settings commands,
// the outbox rows, the envelope, the export and the loop's gates.
#include "telemetry/dev_telemetry_state.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/hash.hpp"
#include "db/app_settings.hpp"
#include "provider/client/http_client.hpp"
#include "support/command_surface_fixture.hpp"
#include "support/https_ingest_server.hpp"
#include "telemetry/dev_telemetry_delivery.hpp"
#include "telemetry/dev_telemetry_outbox.hpp"

namespace talmosk::telemetry {
namespace dev_telemetry_test {

using core::Json;
using testing::ScopedEnv;

class DevTelemetryTest : public testing::CommandSurfaceTest {
 protected:
  // The value is written with "1" as the setting's last argument, which the setting tests use
  // throughout.
  void store(std::string_view key, std::string_view value) { ASSERT_TRUE(db::set_app_setting(**db_, key, value, "1")); }
  // Inserts an outbox row for run 'r' and project 'p' and returns the largest id afterwards, which
  // is the new row's id; 0 comes back if the query yields nothing. EXPECT is used rather than
  // ASSERT because gtest's ASSERT macros only work in functions returning void.
  std::int64_t add_row(const char* tier, const char* status, const char* envelope = "{\"n\":1}", const char* created = "1") {
    auto lock = (*db_)->lock();
    EXPECT_TRUE(lock);
    EXPECT_TRUE(lock->connection().execute(
        "INSERT INTO dev_telemetry_outbox (run_id, project_id, tier, envelope_json, status, created_at) "
        "VALUES ('r', 'p', ?1, ?2, ?3, ?4)",
        std::string(tier), std::string(envelope), std::string(status), std::string(created)));
    auto statement = lock->connection().prepare("SELECT MAX(id) FROM dev_telemetry_outbox");
    EXPECT_TRUE(statement && statement->step().value_or(false));
    return statement->integer(0).value_or(0);
  }
  // "status|error|flushed_at" of every row, by id.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    auto lock = (*db_)->lock();
    // COALESCE turns a NULL error or flushed_at into an empty text, so a fresh pending row reads
    // "pending||".
    auto statement = lock->connection().prepare(
        "SELECT status, COALESCE(error, ''), COALESCE(flushed_at, '') FROM dev_telemetry_outbox ORDER BY id");
    while (statement && statement->step().value_or(false)) {
      out.push_back(*statement->text(0) + "|" + *statement->text(1) + "|" + *statement->text(2));
    }
    return out;
  }

  // Each test starts with these five variables given std::nullopt, the same value the case tables
  // below use for a variable that is not set.
  ScopedEnv telemetry_env_{"TAL_MOSK_DEV_TELEMETRY", std::nullopt};
  ScopedEnv ingest_env_{"TAL_MOSK_DEV_INGEST_URL", std::nullopt};
  ScopedEnv export_env_{"TAL_MOSK_DEV_EXPORT_DIR", std::nullopt};
  ScopedEnv channel_env_{"TAL_MOSK_BUILD_CHANNEL", std::nullopt};
  ScopedEnv retrieve_env_{"TAL_MOSK_INTERNAL_RETRIEVE", std::nullopt};
};

TEST_F(DevTelemetryTest, UploadAndNoticeRules) {
  // The first five fields are inputs: three environment variables and two stored settings, where
  // nullopt means never set or never written. The last four are what the status must report.
  struct Case {
    std::optional<std::string> telemetry, url, channel;
    std::optional<std::string> acknowledged, l1;
    bool upload, infrastructure, notice;
    std::string channel_read;
  };
  // Example: in the "FALSE" row, an ingest URL, an acknowledgement and L1 stored on are all
  // present, yet upload and infrastructure both read false.
  const Case cases[] = {
      // retail, a URL, acknowledged, L1 never written: on
      {std::nullopt, "https://x", std::nullopt, "true", std::nullopt, true, true, false, "retail"},
      // retail without acknowledgement: off and the notice is asked for
      {std::nullopt, "https://x", std::nullopt, std::nullopt, std::nullopt, false, true, true, "retail"},
      // beta in capitals with blanks: on without acknowledgement
      {std::nullopt, "https://x", "  BETA ", std::nullopt, std::nullopt, true, true, false, "beta"},
      // the variable alone is a destination
      {" TRUE ", std::nullopt, "dev", std::nullopt, std::nullopt, true, true, false, "dev"},
      // switched off by the variable whatever else holds
      {"FALSE", "https://x", "dev", "true", "true", false, false, false, "dev"},
      // empty channel needs the notice like retail
      {"1", std::nullopt, "", std::nullopt, std::nullopt, false, true, true, ""},
      // L1 stored off; "yes" reads as off, " True " as on
      {std::nullopt, "https://x", "internal", std::nullopt, "yes", false, true, false, "internal"},
      {std::nullopt, "https://x", "internal", std::nullopt, " True ", true, true, false, "internal"},
      // another release channel: no refusal, but no upload before the acknowledgement
      {std::nullopt, "https://x", "stable", std::nullopt, std::nullopt, false, true, false, "stable"},
      // no destination
      {"yes", "  ", "dev", "true", "1", false, false, false, "dev"},
  };
  int index = 0;
  for (const Case& c : cases) {
    // The running index makes a failure name the case it came from.
    SCOPED_TRACE(index++);
    // Each case gets a new database so settings written by an earlier case cannot leak into the
    // next one.
    auto fresh = testing::open_test_db();
    const ScopedEnv telemetry("TAL_MOSK_DEV_TELEMETRY", c.telemetry);
    const ScopedEnv url("TAL_MOSK_DEV_INGEST_URL", c.url);
    const ScopedEnv channel("TAL_MOSK_BUILD_CHANNEL", c.channel);
    // The setting is only written when the case gives one; a setting never written differs from
    // one stored as off.
    if (c.acknowledged) {
      ASSERT_TRUE(db::set_app_setting(**fresh, kDevTelemetryPrivacyAcknowledgedKey, *c.acknowledged, "1"));
    }
    if (c.l1) {
      ASSERT_TRUE(db::set_app_setting(**fresh, kDevTelemetryL1EnabledKey, *c.l1, "1"));
    }
    EXPECT_EQ(dev_telemetry_upload_enabled(**fresh), c.upload);
    const auto status = get_dev_telemetry_status(**fresh);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->at("uploadChannelEnabled"), c.upload);
    EXPECT_EQ(status->at("infrastructureConfigured"), c.infrastructure);
    EXPECT_EQ(status->at("privacyNoticeRequired"), c.notice);
    EXPECT_EQ(status->at("buildChannel"), c.channel_read);
  }
}

TEST(DevIngestUrl, Validation) {
  const std::pair<const char*, const char*> cases[] = {
      {"  HTTPS://ingest.example/v1 ", nullptr},
      {"https://", nullptr},
      {"http://ingest.example", "TAL_MOSK_DEV_INGEST_URL must use HTTPS."},
      {"ftp://x", "TAL_MOSK_DEV_INGEST_URL must use HTTPS."},
      {" \t ", "TAL_MOSK_DEV_INGEST_URL is empty."},
  };
  for (const auto& [url, error] : cases) {
    const auto checked = validate_dev_ingest_url(url);
    if (error == nullptr) {
      EXPECT_TRUE(checked) << url;
    } else {
      ASSERT_FALSE(checked) << url;
      EXPECT_EQ(checked.error(), error);
    }
  }
}

TEST_F(DevTelemetryTest, SwitchesThroughTheCommands) {
  const ScopedEnv url("TAL_MOSK_DEV_INGEST_URL", "https://x");
  // With no channel set, the build behaves like retail, so L1 cannot be turned on before the
  // privacy notice is acknowledged.
  EXPECT_EQ(refused("set_dev_telemetry_l1_enabled_command", {{"enabled", true}}),
            "Accept the product diagnostics privacy notice before enabling baseline telemetry upload.");
  add_row("L1", "pending");
  add_row("L1+L2", "pending");
  add_row("L1", "flushed");
  add_row("L1+L2", "flushed");
  add_row("L1", "pending");
  // Three of the five rows are pending, counted across both tiers; flushed rows are left out.
  EXPECT_EQ(ok("get_dev_telemetry_settings_command").at("pendingOutbox"), 3);
  EXPECT_EQ(ok("set_dev_telemetry_l1_enabled_command", {{"enabled", false}}),
            (Json{{"success", true}, {"l1UploadEnabled", false}, {"uploadChannelEnabled", false}}));
  // Turning L1 off deleted the three pending rows; only the two flushed rows remain.
  EXPECT_EQ(rows(), (std::vector<std::string>{"flushed||", "flushed||"}));

  add_row("L1", "pending");
  EXPECT_EQ(ok("acknowledge_dev_telemetry_privacy_command", {{"enabled", false}}),
            (Json{{"success", true}, {"privacyAcknowledged", true}, {"privacyNoticeRequired", false},
                  {"l1UploadEnabled", false}, {"uploadChannelEnabled", false}}));
  // Acknowledging with enabled false also removed the pending row added just before, leaving the
  // two flushed rows.
  EXPECT_EQ(rows().size(), 2u);
  EXPECT_EQ(ok("acknowledge_dev_telemetry_privacy_command", {{"enabled", true}}).at("l1UploadEnabled"), true);
  {
    // TAL_MOSK_DEV_TELEMETRY=0 keeps the upload channel off even though L1 is now stored on.
    const ScopedEnv off("TAL_MOSK_DEV_TELEMETRY", "0");
    EXPECT_EQ(ok("set_dev_telemetry_l1_enabled_command", {{"enabled", true}}).at("uploadChannelEnabled"), false);
  }
  const Json status = ok("get_dev_telemetry_settings_command");
  EXPECT_EQ(status.at("privacyAcknowledged"), true);
  EXPECT_EQ(status.at("ingestUrlConfigured"), true);
  // The export folder variable was given std::nullopt by the fixture, so it reads as not
  // configured.
  EXPECT_EQ(status.at("exportDirConfigured"), false);
  EXPECT_EQ(status.at("success"), true);
}

TEST_F(DevTelemetryTest, RowsMapAndChangeState) {
  // Row a is created at "3", b at "1" with an envelope that does not parse, and c at "2" but
  // already flushed.
  const auto a = add_row("L1", "pending", "{}", "3");
  const auto b = add_row("L1", "pending", "{\"cut", "1");
  const auto c = add_row("L1", "flushed", "{}", "2");
  // Only pending rows are listed, ordered by created_at, so b comes before a even though a has the
  // lower id.
  const auto listed = list_pending_dev_telemetry_rows(**db_, 10);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ(listed->at(0).at("id"), b);  // oldest first
  // An envelope that fails to parse is listed as an empty object.
  EXPECT_EQ(listed->at(0).at("envelope"), Json::object());
  EXPECT_EQ(listed->at(1), (Json{{"id", a}, {"runId", "r"}, {"projectId", "p"}, {"tier", "L1"},
                                 {"envelope", Json::object()}, {"status", "pending"}, {"createdAt", "3"}}));
  // The error is kept only on pending row a; the already flushed row c stays flushed with no
  // error.
  ASSERT_TRUE(record_dev_telemetry_flush_error(**db_, {a, c}, "HTTP 500 Internal Server Error"));
  ASSERT_TRUE(mark_dev_telemetry_rows_flushed(**db_, {b}));
  // Rows come back in id order a, b, c; marking b flushed stamped it with the pinned test time.
  EXPECT_EQ(rows(), (std::vector<std::string>{"pending|HTTP 500 Internal Server Error|", "flushed||" + std::string(testing::kPinnedTime),
                                              "flushed||"}));
}

// Codes come from five places in the report. " b " is trimmed, the blank code and the numeric 5
// are dropped, and the repeated a and b appear once. The encountered order is b, a, c, d, but the
// envelope lists them as a, b, c, d.
const Json kReport = Json::parse(R"({
  "debug": {"harness": {"issues": [{"code": " b "}, {"code": "  "}], "warnings": [{"code": 5}]},
            "revision": {"outputHarness": {"issues": [{"code": "a"}]}, "warnings": [{"code": "b"}]}},
  "reviewIssues": [{"code": "c"}, {"code": "a"}],
  "promptHarness": {"warnings": [{"code": "d"}]}})");

TEST_F(DevTelemetryTest, EnvelopeFields) {
  // The channel is copied into the envelope exactly as set, blanks and capitals included.
  const ScopedEnv channel("TAL_MOSK_BUILD_CHANNEL", " Beta ");
  // Worked numbers: durationMs 60 is updatedAt 160 minus createdAt 100, not the metadata's 12.5.
  // cacheHitRatio 0.25 is 30 cached of 120 input tokens, and outputTokens 7 comes from
  // providerMetadata.completionTokens.
  const Json run = {{"runId", "r1"}, {"task", "translate"}, {"status", "completed"}, {"promptVersion", "9"},
                    {"createdAt", "100"}, {"updatedAt", "160"},
                    {"metadata", {{"durationMs", 12.5}, {"runContract", {{"modelId", "m"}, {"policyVersion", "p2"}}},
                                  {"cachedInputTokens", 30}, {"inputTokens", 120},
                                  {"providerMetadata", {{"completionTokens", 7}, {"finishReason", "stop"}}},
                                  {"otelTraceId", "abc"}, {"apiKey", "sk-planted"}}}};
  // The last argument is false here and no l2 section is expected.
  const auto envelope = build_dev_telemetry_envelope(**db_, run, kReport, false);
  ASSERT_TRUE(envelope);
  const Json& summary = envelope->at("run");
  EXPECT_EQ(envelope->at("schema"), "tal-mosk.dev-telemetry.v1");
  EXPECT_EQ(envelope->at("tier"), "L1");
  EXPECT_EQ(envelope->at("app"), (Json{{"version", "1.0.0"}, {"platform", "windows"}, {"buildChannel", " Beta "}}));
  EXPECT_EQ(summary.at("issueCodes"), (Json{"a", "b", "c", "d"}));
  EXPECT_EQ(summary.at("durationMs"), 60);
  EXPECT_EQ(summary.at("cacheHitRatio"), 0.25);
  EXPECT_EQ(summary.at("outputTokens"), 7);
  EXPECT_EQ(summary.at("modelId"), "m");
  EXPECT_EQ(summary.at("promptVersion"), "9");
  EXPECT_EQ(summary.at("policyVersion"), "p2");
  EXPECT_EQ(summary.at("issueCount"), 0);
  EXPECT_EQ(envelope->at("correlation").at("otelTraceId"), "abc");
  const auto salt = db::get_app_setting(**db_, kDevTelemetryInstallSaltKey);
  ASSERT_TRUE(salt && *salt);
  // The run has no projectId, so the join hash is taken over "unknown:" followed by the install
  // salt stored by this build.
  EXPECT_EQ(envelope->at("correlation").at("projectJoinHash"), core::sha256_hex("unknown:" + **salt));
  EXPECT_FALSE(envelope->contains("l2"));
  // The planted apiKey value must not appear anywhere in the serialized envelope.
  EXPECT_EQ(envelope->dump().find("planted"), std::string::npos);

  struct Case {
    Json metadata;
    std::string created, updated;
    Json duration, input, ratio;
  };
  // Expected values: a negative metadata duration gives 0, and an updatedAt earlier than createdAt
  // gives 0 rather than -60. A null inputTokens is not filled from promptTokens, and a
  // cacheHitRatio of -1.5 reads as 0.0 even when createdAt is "x".
  const Case cases[] = {
      {{{"durationMs", -5}}, "1", "2", 0, nullptr, nullptr},
      {Json::object(), "100", "40", 0, nullptr, nullptr},
      {{{"inputTokens", nullptr}, {"providerMetadata", {{"promptTokens", 50}}}, {"cachedInputTokens", 10}}, "", "", 0,
       nullptr, nullptr},
      {{{"performance", {{"cacheHits", {{"cacheHitRatio", -1.5}}}}}}, "x", "5", 0, nullptr, 0.0},
  };
  for (const Case& c : cases) {
    const Json other = {{"runId", "r"}, {"createdAt", c.created}, {"updatedAt", c.updated}, {"metadata", c.metadata}};
    const auto built = build_dev_telemetry_envelope(**db_, other, Json::object(), false);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->at("run").at("durationMs"), c.duration) << c.metadata;
    EXPECT_EQ(built->at("run").at("inputTokens"), c.input) << c.metadata;
    EXPECT_EQ(built->at("run").at("cacheHitRatio"), c.ratio) << c.metadata;
  }
  // The salt stays the one stored first.
  EXPECT_EQ(*dev_telemetry_install_salt(**db_), **salt);
}

TEST_F(DevTelemetryTest, EnqueueFollowsUploadAndTheRichSwitches) {
  const Json run = {{"runId", "r1"}, {"projectId", "p1"},
                    {"metadata", {{"harness", {{"prompt", {{"userPrompt", "héllo"}}}, {"apiKey", "sk-planted"}}}}}};
  // With no channel and no acknowledgement upload is off: enqueue reports false, writes no row and
  // does not create a salt.
  auto nothing = enqueue_dev_telemetry_envelope(**db_, run, Json::object());
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  EXPECT_FALSE(*db::get_app_setting(**db_, kDevTelemetryInstallSaltKey)) << "no salt while upload is off";

  // The dev channel needs no acknowledgement, and with only the export folder configured the
  // enqueue still succeeds.
  const ScopedEnv channel("TAL_MOSK_BUILD_CHANNEL", "dev");
  const ScopedEnv folder("TAL_MOSK_DEV_EXPORT_DIR", "/nowhere");
  // Setting both rich switches makes the row's tier "L1+L2" and adds the l2 section.
  store("share_rich_dev_traces", "true");
  store("debug_full_run_traces", "1");
  const auto queued = enqueue_dev_telemetry_envelope(**db_, run, Json::object());
  ASSERT_TRUE(queued && *queued);
  const auto listed = list_pending_dev_telemetry_rows(**db_, 10);
  ASSERT_TRUE(listed && listed->size() == 1u);
  EXPECT_EQ(listed->front().at("tier"), "L1+L2");
  EXPECT_EQ(listed->front().at("projectId"), "p1");
  const Json& debug = listed->front().at("envelope").at("l2").at("debug");
  // "héllo" has five characters but six UTF-8 bytes, and the size reported is 6.
  EXPECT_EQ(debug.at("promptSectionSizes"), (Json{{"userChars", 6}}));
  EXPECT_EQ(debug.at("compileStats").at("redactedHarness").at("apiKey"), "[redacted]");
  EXPECT_EQ(listed->front().dump().find("planted"), std::string::npos);

  // A runId that is not a string is refused with an error instead of being enqueued.
  const auto refused_run = enqueue_dev_telemetry_envelope(**db_, {{"runId", 5}}, Json::object());
  ASSERT_FALSE(refused_run);
  EXPECT_EQ(refused_run.error(), "runId required for dev telemetry enqueue");
}

std::string file_text(const std::string& path) {
  // Binary mode keeps the newlines exactly as written, so the whole-file comparisons below are
  // byte for byte.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(DevTelemetryTest, ExportWritesOneLinePerRowThroughTheCommand) {
  const std::string folder = (db_->dir.path() / "out" / "dev").string();
  // Export is refused until TAL_MOSK_INTERNAL_RETRIEVE=1 or debug full run traces is on; the
  // folder is checked only after that.
  EXPECT_EQ(refused("export_dev_telemetry_batch_command"),
            "Dev telemetry batch export is disabled. Set TAL_MOSK_INTERNAL_RETRIEVE=1 or enable debug full run traces.");
  const ScopedEnv retrieve("TAL_MOSK_INTERNAL_RETRIEVE", "1");
  EXPECT_EQ(refused("export_dev_telemetry_batch_command"), "TAL_MOSK_DEV_EXPORT_DIR is not configured.");
  // The folder is given with blanks around it, and they are trimmed.
  const ScopedEnv dir("TAL_MOSK_DEV_EXPORT_DIR", " " + folder + " ");
  // With nothing pending the command writes no file and reports a null path, but the folder is
  // still created.
  EXPECT_EQ(ok("export_dev_telemetry_batch_command"), (Json{{"success", true}, {"exported", 0}, {"path", nullptr}}));
  EXPECT_TRUE(std::filesystem::is_directory(folder));

  add_row("L1", "pending", "{\"n\":1}", "1");
  add_row("L1", "pending", "not json", "2");
  add_row("L1", "pending", "{\"n\":3}", "3");
  const Json first = ok("export_dev_telemetry_batch_command");
  const std::string expected_path = folder + "/tal-mosk-dev-telemetry-" + testing::kPinnedTime + ".jsonl";
  EXPECT_EQ(first, (Json{{"success", true}, {"exported", 3}, {"path", expected_path}}));
  // Each row becomes one line; the row whose envelope is "not json" is exported as "{}".
  EXPECT_EQ(file_text(expected_path), "{\"n\":1}\n{}\n{\"n\":3}\n");
  const std::string flushed = "flushed||" + std::string(testing::kPinnedTime);
  EXPECT_EQ(rows(), (std::vector<std::string>{flushed, flushed, flushed}));

  // A second export in the same millisecond keeps the first file.
  add_row("L1", "pending", "{\"n\":4}", "4");
  // The file name comes from the pinned test time, so a second export gets the "-1" suffix instead
  // of overwriting the first file.
  EXPECT_EQ(ok("export_dev_telemetry_batch_command").at("path"),
            folder + "/tal-mosk-dev-telemetry-" + testing::kPinnedTime + "-1.jsonl");
  EXPECT_EQ(file_text(expected_path), "{\"n\":1}\n{}\n{\"n\":3}\n");
}

TEST_F(DevTelemetryTest, LoopPassSendsNothingWithoutUploadOrAValidUrl) {
  add_row("L1", "pending");
  // This is passed as the pause callback and always returns true.
  const auto never = [](std::chrono::milliseconds) { return true; };
  {
    // Upload off: nothing happens, not even a check of the URL.
    const ScopedEnv url("TAL_MOSK_DEV_INGEST_URL", "http://plain");
    ::testing::internal::CaptureStderr();
    run_dev_telemetry_auto_flush_pass(**db_, never);
    // With upload off the pass writes nothing to stderr, even though the URL is plain HTTP.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  const ScopedEnv channel("TAL_MOSK_BUILD_CHANNEL", "dev");
  const ScopedEnv url("TAL_MOSK_DEV_INGEST_URL", "http://plain");
  int waits = 0;
  ::testing::internal::CaptureStderr();
  // The wait receives the 120 second period and returns true twice, then false. One skip message
  // per accepted wait shows that each pass runs after a wait, and the loop ends when a wait
  // returns false.
  run_dev_telemetry_auto_flush(**db_, [&](std::chrono::seconds period) {
    EXPECT_EQ(period, std::chrono::seconds(120));
    return ++waits <= 2;
  }, never);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tal-mosk: dev telemetry auto-flush skipped: TAL_MOSK_DEV_INGEST_URL must use HTTPS.\n"
            "tal-mosk: dev telemetry auto-flush skipped: TAL_MOSK_DEV_INGEST_URL must use HTTPS.\n");
  // The skipped passes leave the row pending with no error recorded.
  EXPECT_EQ(rows(), std::vector<std::string>{"pending||"});
}

TEST_F(DevTelemetryTest, FlushThroughTheCommandRecordsEachAnswer) {
  testing::HttpsIngestServer ingest(db_->dir.path());
  // Trusting the server's certificate lets the HTTPS calls succeed; the last test runs without
  // this.
  const provider::ScopedTrustedCertificates trust(ingest.certificate_path());
  EXPECT_EQ(refused("flush_dev_telemetry_outbox_command"),
            "Dev telemetry flush is disabled. Set TAL_MOSK_INTERNAL_RETRIEVE=1 or enable debug full run traces.");
  const ScopedEnv retrieve("TAL_MOSK_INTERNAL_RETRIEVE", "1");
  EXPECT_EQ(refused("flush_dev_telemetry_outbox_command"), "TAL_MOSK_DEV_INGEST_URL is not configured.");
  {
    const ScopedEnv url("TAL_MOSK_DEV_INGEST_URL", "http://127.0.0.1:1/");
    EXPECT_EQ(refused("flush_dev_telemetry_outbox_command"), "TAL_MOSK_DEV_INGEST_URL must use HTTPS.");
  }
  {
    const ScopedEnv url("TAL_MOSK_DEV_INGEST_URL", "  ");
    EXPECT_EQ(refused("flush_dev_telemetry_outbox_command"), "TAL_MOSK_DEV_INGEST_URL is empty.");
  }
  // The blanks around the URL are trimmed before use.
  const ScopedEnv url("TAL_MOSK_DEV_INGEST_URL", " " + ingest.url() + " ");
  // An empty outbox reports zero flushed and zero failed, and counts as success.
  EXPECT_EQ(ok("flush_dev_telemetry_outbox_command"), (Json{{"success", true}, {"flushed", 0}, {"failed", 0}}));
  add_row("L1", "pending", "{\"n\":1}", "1");
  add_row("L1", "pending", "{\"n\":2}", "2");
  add_row("L1", "pending", "broken", "3");
  // The answers are used in order. Rows go out oldest first, so the second row meets the 500, and
  // a 204 counts as delivered.
  ingest.answer_next(200);
  ingest.answer_next(500);
  ingest.answer_next(204);
  // A single failed row makes the whole flush report success false.
  EXPECT_EQ(ok("flush_dev_telemetry_outbox_command"), (Json{{"failed", 1}, {"flushed", 2}, {"success", false}}));
  // The row whose envelope is "broken" is sent as "{}".
  EXPECT_EQ(ingest.bodies(), (std::vector<std::string>{"{\"n\":1}", "{\"n\":2}", "{}"}));
  const std::string flushed = "flushed||" + std::string(testing::kPinnedTime);
  EXPECT_EQ(rows(), (std::vector<std::string>{flushed, "pending|HTTP 500 Internal Server Error|", flushed}));

  // The failed row is offered again; a stopped pause leaves the rest pending.
  add_row("L1", "pending", "{\"n\":4}", "4");
  // The pause callback returns false, so only the retried row 2 is sent before the flush stops;
  // row 4 stays pending.
  const auto once = flush_dev_telemetry_outbox(**db_, ingest.url(), [](std::chrono::milliseconds) { return false; });
  ASSERT_TRUE(once);
  EXPECT_EQ(*once, (Json{{"failed", 0}, {"flushed", 1}, {"success", true}}));
  EXPECT_EQ(rows()[1], flushed);
  EXPECT_EQ(rows()[3], "pending||");
}

TEST_F(DevTelemetryTest, UntrustedOrUnreachableEndpointsFailEveryRow) {
  testing::HttpsIngestServer ingest(db_->dir.path());
  add_row("L1", "pending", "{}", "1");
  add_row("L1", "pending", "{}", "2");
  const auto go_on = [](std::chrono::milliseconds) { return true; };
  // Without the test's trust the certificate is refused: nothing is sent.
  const auto untrusted = flush_dev_telemetry_outbox(**db_, ingest.url(), go_on);
  ASSERT_TRUE(untrusted);
  EXPECT_EQ(*untrusted, (Json{{"failed", 2}, {"flushed", 0}, {"success", false}}));
  EXPECT_TRUE(ingest.bodies().empty());
  const auto listed = rows();
  ASSERT_EQ(listed.size(), 2u);
  // The failed row records a non-empty error, and the error must not contain the server's address.
  EXPECT_TRUE(listed[0].starts_with("pending|") && listed[0] != "pending||") << listed[0];
  EXPECT_EQ(listed[0].find("127.0.0.1"), std::string::npos) << "no URL in the recorded error";
}

}  // namespace dev_telemetry_test
}  // namespace talmosk::telemetry
