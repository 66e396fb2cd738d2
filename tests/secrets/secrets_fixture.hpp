// The fixture of the secret and settings command tests: a fresh app.db, the
// command surface over it, an in-memory credential store and a pinned clock,
// and helpers to invoke a command expecting an answer or a refusal.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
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

inline constexpr const char* kPinnedTime = "1700000000000";

class SecretCommands : public ::testing::Test {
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
  std::optional<std::string> stored(const std::string& account) const {
    return store_.peek(platform::kCredentialService, account);
  }
  void plant(const std::string& account, const std::string& secret) {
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
