// A fixture for tests that run commands through the command surface: a fresh
// app.db with a CommandContext over it, an in-memory credential store, a
// clock pinned at kPinnedTime, and helpers that invoke a command by name
// expecting an answer or a refusal. Header-only: the test binary links the
// shell.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "platform/credential_store.hpp"
#include "platform/memory_credential_store.hpp"
#include "shell/commands/command_context.hpp"
#include "shell/commands/invoke.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::testing {

inline constexpr const char* kPinnedTime = "1700000000000";

class CommandSurfaceTest : public ::testing::Test {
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
  // What the in-memory store holds for `account`.
  std::optional<std::string> stored(const std::string& account) const {
    return store_.peek(platform::kCredentialService, account);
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
};

}  // namespace talmosk::testing
