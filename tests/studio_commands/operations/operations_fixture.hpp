// The fixture of the studio operations tests: a fresh app.db with the command
// surface over it, a temporary project folder, an in-memory credential store,
// a pinned clock, and helpers that invoke a command by name expecting an
// answer or a refusal.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "platform/credential_store.hpp"
#include "platform/memory_credential_store.hpp"
#include "shell/command_context.hpp"
#include "shell/commands/invoke.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::testing {

inline constexpr const char* kPinnedMs = "1700000000000";

class OperationsTest : public ::testing::Test {
 protected:
  core::Json ok(const std::string& command, core::Json payload = core::Json::object()) {
    auto answer = invoke(context_, command, std::move(payload));
    EXPECT_TRUE(answer) << command << ": " << answer.error();
    return answer ? *answer : core::Json();
  }
  std::string refused(const std::string& command, core::Json payload = core::Json::object()) {
    auto answer = invoke(context_, command, std::move(payload));
    EXPECT_FALSE(answer) << command << " answered " << (answer ? answer->dump() : "");
    return answer ? "" : answer.error();
  }
  // The payload with projectPath set to the temporary project.
  core::Json at_project(core::Json payload = core::Json::object()) const {
    payload["projectPath"] = project_.path().string();
    return payload;
  }
  void plant_secret(const std::string& account, const std::string& secret) {
    auto entry = platform::open_credential_entry(platform::kCredentialService, account);
    ASSERT_TRUE(entry && store_.write_secret(*entry, secret));
  }

  platform::MemoryCredentialStore store_;
  platform::ScopedCredentialStore scoped_store_{store_};
  core::ManualClock clock_{core::SystemTime(std::chrono::milliseconds(1700000000000))};
  core::ScopedClock scoped_clock_{clock_};
  std::unique_ptr<TestDb> db_ = open_test_db();
  shell::CommandContext context_{**db_};
  TempDir project_;
};

}  // namespace talmosk::testing
