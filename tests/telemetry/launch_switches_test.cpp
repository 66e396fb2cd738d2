// The launch switches: the combined read with its stored-value rules and
// environment overrides, and the setters (rich traces also clear the outbox).
#include <optional>
#include <string>

#include "db/app_settings.hpp"
#include "projects/operations_fixture.hpp"

namespace talmosk::testing {
namespace launch_switches_test {

using core::Json;

// Adds helpers that write settings and outbox rows directly, and reads the switches through the
// get_launch_security_settings_command.
class LaunchSwitches : public OperationsTest {
 protected:
  // Stores the raw text under the key at kPinnedTime; the ASSERT returns only from this helper.
  void store(const char* key, const char* value) {
    ASSERT_TRUE(db::set_app_setting(**db_, key, value, kPinnedTime));
  }
  Json read() { return ok("get_launch_security_settings_command"); }
  // Inserts straight into the outbox table under the database lock, binding tier and status; the
  // envelope and creation time are fixed.
  void add_outbox_row(const char* tier, const char* status) {
    auto lock = (*db_)->lock();
    ASSERT_TRUE(lock);
    ASSERT_TRUE(lock->connection().execute(
        "INSERT INTO dev_telemetry_outbox (run_id, project_id, tier, envelope_json, status, created_at) "
        "VALUES ('r', 'p', ?1, '{}', ?2, '1')",
        std::string(tier), std::string(status)));
  }
  // Returns [tier, status] pairs ordered by id, so insertion order; the loop also ends if
  // preparing fails or a step errors.
  Json outbox_rows() {
    Json rows = Json::array();
    auto lock = (*db_)->lock();
    auto statement = lock->connection().prepare("SELECT tier, status FROM dev_telemetry_outbox ORDER BY id");
    while (statement && statement->step().value_or(false)) {
      rows.push_back(Json{*statement->text(0), *statement->text(1)});
    }
    return rows;
  }

  // Each member unsets its variable for the whole test, so the host environment cannot change the
  // defaults; tests layer their own overrides on top.
  ScopedEnv provider_env_{"TAL_MOSK_NATIVE_PROVIDER_HTTP", std::nullopt};
  ScopedEnv chapter_env_{"TAL_MOSK_NATIVE_CHAPTER_PRODUCTION", std::nullopt};
  ScopedEnv telemetry_env_{"TAL_MOSK_DEV_TELEMETRY", std::nullopt};
  ScopedEnv ingest_env_{"TAL_MOSK_DEV_INGEST_URL", std::nullopt};
  ScopedEnv export_env_{"TAL_MOSK_DEV_EXPORT_DIR", std::nullopt};
  ScopedEnv channel_env_{"TAL_MOSK_BUILD_CHANNEL", std::nullopt};
};

// With nothing stored only nativeProviderHttp is on, and the pending count is zero.
TEST_F(LaunchSwitches, DefaultsWithNothingStored) {
  EXPECT_EQ(read(), (Json{{"success", true},
                          {"debugFullRunTraces", false},
                          {"shareRichDevTraces", false},
                          {"devTelemetryUploadEnabled", false},
                          {"devTelemetryPending", 0},
                          {"nativeProviderHttp", true},
                          {"nativeChapterProduction", false}}));
}

// Each switch parses its stored text its own way: debug_full_run_traces trims, ignores case and
// accepts "1" but not "yes"; native_provider_http stays on unless the text is exactly "false";
// native_chapter_production needs exactly "true". Each store overwrites the one before.
TEST_F(LaunchSwitches, StoredValuesAreReadByEachSwitchOwnRule) {
  struct Case {
    const char* key;
    const char* value;
    const char* member;
    bool expected;
  };
  const Case cases[] = {
      {"debug_full_run_traces", " TRUE ", "debugFullRunTraces", true},
      {"debug_full_run_traces", "1", "debugFullRunTraces", true},
      {"debug_full_run_traces", "yes", "debugFullRunTraces", false},
      {"share_rich_dev_traces", "True", "shareRichDevTraces", true},
      {"native_provider_http", "False", "nativeProviderHttp", true},
      {"native_provider_http", "false", "nativeProviderHttp", false},
      {"native_chapter_production", "True", "nativeChapterProduction", false},
      {"native_chapter_production", "true", "nativeChapterProduction", true},
  };
  for (const Case& entry : cases) {
    store(entry.key, entry.value);
    EXPECT_EQ(read().at(entry.member), entry.expected) << entry.key << "=" << entry.value;
  }
}

// The setters answer with the stored value only; the environment then overrides the read, with "0"
// turning provider HTTP off and "TRUE" turning chapter production on.
TEST_F(LaunchSwitches, TheEnvironmentForcesTheInProcessSwitchesAndOnlyTheReadSaysSo) {
  EXPECT_EQ(ok("set_native_provider_http_command", {{"enabled", true}}),
            (Json{{"success", true}, {"nativeProviderHttp", true}}));
  EXPECT_EQ(ok("set_native_chapter_production_command", {{"enabled", false}}),
            (Json{{"success", true}, {"nativeChapterProduction", false}}));
  {
    const ScopedEnv provider("TAL_MOSK_NATIVE_PROVIDER_HTTP", "0");
    const ScopedEnv chapter("TAL_MOSK_NATIVE_CHAPTER_PRODUCTION", "TRUE");
    EXPECT_EQ(read().at("nativeProviderHttp"), false);
    EXPECT_EQ(read().at("nativeChapterProduction"), true);
  }
  // A padded " true " is not taken as an override, so the stored false shows again.
  const ScopedEnv blanks("TAL_MOSK_NATIVE_CHAPTER_PRODUCTION", " true ");
  EXPECT_EQ(read().at("nativeChapterProduction"), false);
}

// Setters store the literal text "true" or "false"; a call without "enabled" is refused with an
// invalid-args message.
TEST_F(LaunchSwitches, SettersStoreTrueOrFalse) {
  EXPECT_EQ(ok("set_debug_full_run_traces_command", {{"enabled", true}}),
            (Json{{"success", true}, {"debugFullRunTraces", true}}));
  EXPECT_EQ(db::get_app_setting(**db_, "debug_full_run_traces")->value_or(""), "true");
  EXPECT_EQ(ok("set_share_rich_dev_traces_command", {{"enabled", true}}),
            (Json{{"success", true}, {"shareRichDevTraces", true}}));
  EXPECT_EQ(read().at("shareRichDevTraces"), true);
  const std::string missing = refused("set_share_rich_dev_traces_command");
  EXPECT_TRUE(missing.starts_with("invalid args `enabled`")) << missing;
}

// The pending count takes pending rows of any tier, here 2. Turning rich traces on leaves the
// outbox alone; turning them off deletes only pending "L1+L2" rows, keeping the pending "L1" row
// and the flushed "L1+L2" one.
TEST_F(LaunchSwitches, TurningRichTracesOffDropsOnlyTheirPendingEnvelopes) {
  add_outbox_row("L1+L2", "pending");
  add_outbox_row("L1", "pending");
  add_outbox_row("L1+L2", "flushed");
  EXPECT_EQ(read().at("devTelemetryPending"), 2);
  ok("set_share_rich_dev_traces_command", {{"enabled", true}});
  EXPECT_EQ(outbox_rows().size(), 3u);
  ok("set_share_rich_dev_traces_command", {{"enabled", false}});
  EXPECT_EQ(outbox_rows(), Json::array({Json::array({"L1", "pending"}), Json::array({"L1+L2", "flushed"})}));
  EXPECT_EQ(db::get_app_setting(**db_, "share_rich_dev_traces")->value_or(""), "false");
}

// With the build channel unset by the fixture, upload needs an ingest URL plus the stored privacy
// acknowledgement; a stored "false" for L1 or a TAL_MOSK_DEV_TELEMETRY of " FALSE ", padded and
// uppercase, turns it off.
TEST_F(LaunchSwitches, UploadNeedsADestinationAndOnRetailTheAcknowledgement) {
  const ScopedEnv ingest("TAL_MOSK_DEV_INGEST_URL", "https://ingest.example");
  EXPECT_EQ(read().at("devTelemetryUploadEnabled"), false);
  store("dev_telemetry_privacy_acknowledged", "true");
  EXPECT_EQ(read().at("devTelemetryUploadEnabled"), true);
  store("dev_telemetry_l1_enabled", "false");
  EXPECT_EQ(read().at("devTelemetryUploadEnabled"), false);
  store("dev_telemetry_l1_enabled", "true");
  const ScopedEnv off("TAL_MOSK_DEV_TELEMETRY", " FALSE ");
  EXPECT_EQ(read().at("devTelemetryUploadEnabled"), false);
}

}  // namespace launch_switches_test
}  // namespace talmosk::testing
