/*
 * Tests ReplyWaiter, whose wait() blocks until the first answer arrives through any copy of a
 * channel it handed out, until every copy is dropped unanswered, or until abandon() releases it.
 * wait() returns an optional result: it is empty only after abandon(), and otherwise holds
 * whichever value or error came first.
 */
#include "shell/server/reply_waiter.hpp"

#include <latch>
#include <thread>

#include <gtest/gtest.h>

namespace talmosk::shell {
namespace reply_waiter_test {

TEST(ReplyWaiter, ReceivesAnAnswerGivenOnAnotherThread) {
  auto waiter = ReplyWaiter::create();
  ReplyChannel channel = waiter->channel("dropped");
  // The lambda captures its own copy of the channel, so the answer travels through a second copy
  // on another thread.
  std::thread command([channel] { channel.resolve(core::Json{{"success", true}}); });
  auto outcome = waiter->wait();
  command.join();
  ASSERT_TRUE(outcome.has_value() && outcome->has_value());
  EXPECT_EQ((*outcome)->value(), core::Json({{"success", true}}));
}

TEST(ReplyWaiter, OnlyTheFirstAnswerCounts) {
  auto waiter = ReplyWaiter::create();
  ReplyChannel channel = waiter->channel("dropped");
  channel.reject("first");
  // Neither this later resolve nor the direct deliver() below replaces the first rejection.
  channel.resolve(core::Json(2));
  waiter->deliver(core::Json(3));
  EXPECT_EQ(waiter->wait()->error(), "first");
}

TEST(ReplyWaiter, AChannelDroppedUnansweredDeliversTheDropError) {
  auto waiter = ReplyWaiter::create();
  {
    ReplyChannel channel = waiter->channel("Command x ended without an answer.");
    ReplyChannel copy = channel;  // the last copy going away is what counts
  }
  EXPECT_EQ(waiter->wait()->error(), "Command x ended without an answer.");

  auto answered = ReplyWaiter::create();
  { answered->channel("dropped").resolve(core::Json("done")); }
  auto done = answered->wait();
  ASSERT_TRUE(done.has_value() && done->has_value());
  EXPECT_EQ((*done)->value(), core::Json("done"));
}

TEST(ReplyWaiter, AbandonWakesTheWaiterWithoutAnAnswer) {
  auto waiter = ReplyWaiter::create();
  ReplyChannel channel = waiter->channel("dropped");
  // The latch only shows that the thread is running; it may reach wait() before or after abandon()
  // is called.
  std::latch started(1);
  // outcome starts with a value, so EXPECT_FALSE below can only pass if wait() really returned an
  // empty optional.
  std::optional<core::Result<core::JsonReply>> outcome = core::JsonReply(core::Json("unset"));
  std::thread transport([&] {
    started.count_down();
    outcome = waiter->wait();
  });
  started.wait();
  waiter->abandon();
  transport.join();
  EXPECT_FALSE(outcome.has_value());
  channel.resolve(core::Json(1));  // a late answer goes nowhere and harms nothing
}

}  // namespace reply_waiter_test
}  // namespace talmosk::shell
