// The five batch-run commands through the command surface: the four job
// slots per project, the run's cancel flag, and the abort that reaches the
// chapter productions registered with the run.
#include <gtest/gtest.h>

#include <string>

#include "runtime/batch_scheduler.hpp"
#include "runtime/chapter_abort_registry.hpp"
#include "support/command_surface_fixture.hpp"

namespace talmosk::batch_queue {
namespace batch_run_slots_test {

using core::Json;

class BatchRunSlots : public testing::CommandSurfaceTest {
 protected:
  // Each test names its own projects: the scheduler lives for the process.
  Json acquire(const std::string& project) { return ok("acquire_batch_job_slot", {{"projectId", project}}); }
  void command(const std::string& name, const std::string& project) {
    EXPECT_EQ(ok(name, {{"projectId", project}}), (Json{{"success", true}})) << name;
  }
  static Json slot(bool acquired, bool cancelled, int in_flight) {
    return Json{{"success", true}, {"acquired", acquired}, {"cancelled", cancelled}, {"inFlight", in_flight}};
  }
};

TEST_F(BatchRunSlots, SlotsOutliveBeginAndNeverGoBelowZero) {
  command("release_batch_job_slot", "slots-a");
  EXPECT_EQ(acquire("slots-a"), slot(true, false, 1));
  EXPECT_EQ(acquire("slots-a"), slot(true, false, 2));
  command("begin_batch_queue_run", "slots-a");
  EXPECT_EQ(acquire("slots-a"), slot(true, false, 3));
  // Another project has four slots of its own.
  for (int taken = 1; taken <= 4; ++taken) EXPECT_EQ(acquire("slots-b"), slot(true, false, taken));
  EXPECT_EQ(acquire("slots-b"), slot(false, false, 4));
  EXPECT_EQ(acquire("slots-a"), slot(true, false, 4));
}

TEST_F(BatchRunSlots, AnAbortStopsTheRegisteredRunsOnlyAndBeginStartsAgain) {
  const std::string project = "abort-project";
  EXPECT_EQ(ok("is_batch_queue_cancelled_command", {{"projectId", project}})["cancelled"], false);
  command("begin_batch_queue_run", project);
  EXPECT_EQ(acquire(project), slot(true, false, 1));
  runtime::register_batch_job_run(project, "abort-run-1");
  command("abort_queue_batch", " " + project + " ");
  EXPECT_TRUE(runtime::get_chapter_abort_flag("abort-run-1")->load());
  EXPECT_EQ(acquire(project), slot(false, true, 1));

  // A run that registers after the abort is not stopped by it.
  runtime::register_batch_job_run(project, "abort-run-2");
  EXPECT_FALSE(runtime::get_chapter_abort_flag("abort-run-2")->load());

  // A new begin forgets the registered runs: a later abort reaches none of them.
  command("begin_batch_queue_run", project);
  EXPECT_EQ(acquire(project), slot(true, false, 2));
  command("abort_queue_batch", project);
  EXPECT_FALSE(runtime::get_chapter_abort_flag("abort-run-2")->load());
  runtime::remove_chapter_abort_flag("abort-run-1");
  runtime::remove_chapter_abort_flag("abort-run-2");
}

}  // namespace batch_run_slots_test
}  // namespace talmosk::batch_queue
