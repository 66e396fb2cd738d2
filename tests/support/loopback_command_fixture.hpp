// A test fixture for commands posted through the loopback shell as the page
// posts them: the strict mock provider server (from CloudDispatchTest), a
// test database and command context, a fake consult port, the invocation
// router and a running shell, with the sidecar named by the derived test.
// Header-only: the test binary links the shell, the provider tests' support
// and httplib.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "provider/dispatch/dispatch_fixture.hpp"
#include "runtime/worker_bridge.hpp"
#include "shell/app/invocation_router.hpp"
#include "support/fake_consult_session_port.hpp"
#include "support/loopback_shell.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::testing {

class LoopbackCommandTest : public provider::CloudDispatchTest {
 protected:
  explicit LoopbackCommandTest(const std::string& worker_path) : worker_{"TAL_MOSK_BACKEND_EXE", worker_path} {}

  void SetUp() override {
    runtime::stop_backend_workers();
    shell_.emplace(router_);
    ASSERT_NE(shell_->server(), nullptr);
  }
  void TearDown() override {
    shell_.reset();
    runtime::stop_backend_workers();
    CloudDispatchTest::TearDown();
  }
  core::Json post(const std::string& cmd, const core::Json& args) const { return shell_->post(cmd, args); }

  ScopedEnv one_attempt_{"TAL_MOSK_PROVIDER_MAX_RETRIES", "1"};
  ScopedEnv provider_path_{"TAL_MOSK_NATIVE_PROVIDER_HTTP", std::nullopt};
  ScopedEnv worker_;
  TempDir project_;
  std::unique_ptr<TestDb> db_ = open_test_db();
  shell::CommandContext context_{**db_};
  FakeConsultSessionPort port_;
  shell::InvocationRouter router_{context_};
  std::optional<LoopbackShell> shell_;  // stopped before the router goes
};

}  // namespace talmosk::testing
