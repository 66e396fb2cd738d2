/*
 * Tests the router that takes an Invocation (a command name, a JSON payload and a reply channel)
 * and answers through that channel. Names outside the permission table are refused, and argument
 * errors and unbuilt commands come back as error texts. Synchronous commands answer in submission
 * order, and after stop() every invocation gets the shutdown text. The invoke helper turns the
 * callback reply into a blocking call by waiting on a promise.
 */
#include "shell/app/invocation_router.hpp"

#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "support/temp_dir.hpp"

namespace talmosk::shell {
namespace invocation_router_test {

// Submits one invocation and waits for its answer.
core::Result<core::Json> invoke(InvocationRouter& router, std::string command, core::Json payload) {
  // The promise is shared so that the reply lambda owns it too, and stays valid whenever the
  // channel runs it.
  auto answer = std::make_shared<std::promise<core::Result<core::Json>>>();
  auto future = answer->get_future();
  router.submit(Invocation{std::move(command), std::move(payload),
                           ReplyChannel([answer](core::Result<core::Json> outcome) { answer->set_value(outcome); })});
  // Blocks until the router calls the reply channel; a router that never replied would hang the
  // test here.
  return future.get();
}

class InvocationRouterTest : public ::testing::Test {
 protected:
  std::unique_ptr<talmosk::testing::TestDb> test_db_ = talmosk::testing::open_test_db();
  CommandContext context_{**test_db_};
  InvocationRouter router_{context_};
};

TEST_F(InvocationRouterTest, RoutesCommandsAndRefusesNamesOutsideThePermissionTable) {
  auto listed = invoke(router_, "list_project_library", core::Json::object());
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ((*listed)["entries"], core::Json::array());

  // Names match exactly: a case change, a trailing space and the empty name are all refused. The
  // text quotes the name as given, so "get_path " leaves two spaces before "not allowed".
  const std::pair<const char*, const char*> refused[] = {
      {"Get_path", "Command Get_path not allowed by ACL"},
      {"get_path ", "Command get_path  not allowed by ACL"},
      {"apply_decision_ledger_entry", "Command apply_decision_ledger_entry not allowed by ACL"},
      {"", "Command  not allowed by ACL"},
  };
  for (const auto& [name, text] : refused) {
    auto answer = invoke(router_, name, core::Json::object());
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error(), text);
  }
}

TEST_F(InvocationRouterTest, ArgumentErrorsAndUnbuiltCommandsAnswerWithTheirTexts) {
  auto missing = invoke(router_, "upsert_project_library_entry", core::Json::object());
  ASSERT_FALSE(missing);
  // rfind at position 0 checks only that the error starts with this prefix; whatever follows it is
  // left free.
  EXPECT_EQ(missing.error().rfind("invalid args `entry` for command `upsert_project_library_entry`", 0), 0u)
      << missing.error();
  auto later = invoke(router_, "chat_send_message_stream", core::Json::object());
  ASSERT_FALSE(later);
  EXPECT_FALSE(later.error().empty());
}

TEST_F(InvocationRouterTest, SynchronousCommandsAnswerInArrivalOrder) {
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::future<void>> done;
  // If synchronous commands were reordered, index i would not land in slot i of order.
  for (int index = 0; index < 20; ++index) {
    auto finished = std::make_shared<std::promise<void>>();
    done.push_back(finished->get_future());
    router_.submit(Invocation{"get_backend_worker_status", core::Json::object(),
                              ReplyChannel([&, index, finished](core::Result<core::Json>) {
                                {
                                  // Guards order in case the replies run on another thread than
                                  // the test.
                                  std::lock_guard<std::mutex> guard(mutex);
                                  order.push_back(index);
                                }
                                // Only after the unlock: once the last promise is kept the
                                // test returns and the mutex on its stack is gone.
                                finished->set_value();
                              })});
  }
  for (auto& future : done) future.wait();
  for (int index = 0; index < 20; ++index) EXPECT_EQ(order[static_cast<std::size_t>(index)], index);
}

TEST_F(InvocationRouterTest, AfterStopEveryInvocationIsRefused) {
  // Stopping first means the invoke below meets a router that has already stopped.
  router_.stop();
  auto answer = invoke(router_, "list_project_library", core::Json::object());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "The studio is shutting down.");
}

}  // namespace invocation_router_test
}  // namespace talmosk::shell
