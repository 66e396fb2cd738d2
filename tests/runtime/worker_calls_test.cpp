/*
 * Exercises the worker call layer against a test worker whose echo answer reports every request it
 * has received under "seen". The fixture stops all workers before and after each test and pins the
 * worker environment variables, so every test starts new workers and a slot's history holds only
 * that test's requests. Tests read a slot's history through seen_by and check for a request with
 * contains.
 */
#include "runtime/worker_calls.hpp"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/read_scope_revision.hpp"
#include "runtime/worker_bridge.hpp"
#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::runtime {
namespace worker_calls_test {

using core::Json;
using testing::ScopedEnv;
using testing::TempDir;

// The path in this request is already trimmed, so finding it in a worker's history proves the
// surrounding whitespace was removed before sending.
const Json kBumpRequest = {{"method", "bump_project_read_scope_cache"}, {"payload", {{"projectPath", "/tmp/Novel A"}}}};

// Every request a slot's worker has seen (its echo answer lists them).
Json seen_by(WorkerSlotId slot) {
  // The main slot is reached through call_backend_worker; every other slot goes through
  // call_worker_slot.
  auto echoed = slot == WorkerSlotId::Main ? call_backend_worker("echo", Json::object())
                                           : call_worker_slot(slot, "echo", Json::object(), false);
  EXPECT_TRUE(echoed.has_value()) << echoed.error();
  // After a failed call the EXPECT has already marked the test failed, and an empty array makes
  // contains report false instead of throwing from at.
  return echoed ? echoed->at("seen") : Json::array();
}

// Compares whole JSON values, so the method and the full payload must both match.
bool contains(const Json& seen, const Json& request) {
  for (const Json& item : seen) {
    if (item == request) return true;
  }
  return false;
}

class WorkerCallsTest : public ::testing::Test {
 protected:
  // Stopping in SetUp too clears workers left running by earlier tests, so the first call in each
  // test starts a fresh worker.
  void SetUp() override { stop_backend_workers(); }
  void TearDown() override { stop_backend_workers(); }

  // The members are built before SetUp runs: the backend executable points at the test worker,
  // while ping mode and the read-only switch stay unset for the whole test.
  ScopedEnv exe_{"TAL_MOSK_BACKEND_EXE", talmosk::testing::test_worker_path()};
  ScopedEnv ping_mode_{"TAL_MOSK_TEST_WORKER_PING", std::nullopt};
  ScopedEnv readonly_{"TAL_MOSK_READONLY_WORKER", std::nullopt};
};

TEST_F(WorkerCallsTest, AsyncCallAnswersTheWorkerAnswer) {
  auto echoed = call_backend_worker_async("echo", Json{{"n", 1}});
  ASSERT_TRUE(echoed.has_value()) << echoed.error();
  EXPECT_EQ(echoed->at("payload"), (Json{{"n", 1}}));
  // The text of a scripted error step comes back unchanged as the failure value.
  EXPECT_EQ(call_backend_worker_async("scripted", Json{{"steps", {{{"do", "error"}, {"error", "refused"}}}}}),
            core::fail("refused"));
}

TEST_F(WorkerCallsTest, InvalidationBumpsFirstThenTellsBothWorkersTheTrimmedPath) {
  // The revision must rise by exactly one per invalidation call, so the starting value is read
  // first.
  const std::uint64_t before = project_read_scope_revision("/tmp/Novel A");
  invalidate_project_read_caches(" \t/tmp/Novel A\n ");
  EXPECT_EQ(project_read_scope_revision("/tmp/Novel A"), before + 1);
  EXPECT_TRUE(contains(seen_by(WorkerSlotId::Main), kBumpRequest));
  EXPECT_TRUE(contains(seen_by(WorkerSlotId::Readonly), kBumpRequest));

  // The blocking variant also bumps the same trimmed path, here with only a trailing space.
  invalidate_project_read_caches_blocking("/tmp/Novel A ");
  EXPECT_EQ(project_read_scope_revision("/tmp/Novel A"), before + 2);
}

TEST_F(WorkerCallsTest, InvalidationSkipsTheReadonlyWorkerWhenItIsOff) {
  {
    // The variable is 0 only inside this block; afterwards it is unset again, so seen_by below
    // starts a fresh read-only worker whose history cannot hold the bump.
    const ScopedEnv off("TAL_MOSK_READONLY_WORKER", "0");
    invalidate_project_read_caches("/tmp/Novel A");
  }
  EXPECT_TRUE(contains(seen_by(WorkerSlotId::Main), kBumpRequest));
  EXPECT_FALSE(contains(seen_by(WorkerSlotId::Readonly), kBumpRequest)) << "a fresh read-only worker";
}

TEST_F(WorkerCallsTest, BlankPathsDoNothing) {
  // Blank and whitespace-only paths must leave the empty path's revision alone across all three
  // entry points.
  const std::uint64_t before = project_read_scope_revision("");
  invalidate_project_read_caches(" \t\n");
  invalidate_project_read_caches_blocking("");
  spawn_invalidate_project_read_caches("   ");
  EXPECT_EQ(project_read_scope_revision(""), before);
  // None of the blank calls started the main worker, so a control request finds no worker.
  EXPECT_EQ(send_worker_control_request("run"), core::fail("Backend worker is unavailable."))
      << "no main worker was started";
}

TEST_F(WorkerCallsTest, InvalidationWithoutAnyWorkerStillBumps) {
  TempDir dir;
  testing::write_file(dir / "not-executable", "");
  // The file exists but has no execute bit, so no worker can start, yet the revision must still
  // rise.
  chmod((dir / "not-executable").c_str(), 0644);
  const ScopedEnv exe("TAL_MOSK_BACKEND_EXE", (dir / "not-executable").string());
  const std::uint64_t before = project_read_scope_revision("/tmp/Unstartable");
  invalidate_project_read_caches("/tmp/Unstartable");
  EXPECT_EQ(project_read_scope_revision("/tmp/Unstartable"), before + 1);
}

TEST_F(WorkerCallsTest, SpawnedInvalidationReachesTheMainWorker) {
  spawn_invalidate_project_read_caches("  /tmp/Novel A");
  // The task is detached: ask each worker until it has seen the request. The
  // read-only call is the task's last step, so after it nothing is left running.
  while (!contains(seen_by(WorkerSlotId::Main), kBumpRequest)) {
  }
  while (!contains(seen_by(WorkerSlotId::Readonly), kBumpRequest)) {
  }
}

TEST_F(WorkerCallsTest, StartupPingReportsOnlyAFailure) {
  ::testing::internal::CaptureStderr();
  // A healthy worker leaves stderr empty, and its history begins with two ping requests.
  ping_backend_worker_at_startup();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  const Json seen = seen_by(WorkerSlotId::Main);
  ASSERT_GE(seen.size(), 2U);
  EXPECT_EQ(seen[0].at("method"), "ping");
  EXPECT_EQ(seen[1].at("method"), "ping");

  // Stopping first makes the next startup ping launch a new worker that reads the nopong mode.
  stop_backend_workers();
  const ScopedEnv refuse("TAL_MOSK_TEST_WORKER_PING", "nopong");
  ::testing::internal::CaptureStderr();
  ping_backend_worker_at_startup();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Tal Mosk backend worker not ready at startup: Backend worker failed health check.\n");
}

}  // namespace worker_calls_test
}  // namespace talmosk::runtime
