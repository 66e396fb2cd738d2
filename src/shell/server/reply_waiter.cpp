/*
 * Links a reply channel to a worker waiting on it: the channel's delivery function holds a
 * DropGuard that forwards each answer, and deliver(), wait() and abandon() meet under one mutex
 * and condition variable, so the first of an answer, a drop or an abandon settles the waiter.
 */
#include "shell/server/reply_waiter.hpp"

#include <utility>

namespace talmosk::shell {
namespace {

// Lives inside the channel's delivery function, so it ends when the last copy
// of the channel does; answering first makes its own answer a no-op.
class DropGuard {
 public:
  DropGuard(std::shared_ptr<ReplyWaiter> waiter, std::string error)
      : waiter_(std::move(waiter)), error_(std::move(error)) {}
  // Runs when the last copy of the channel goes away; after a real answer or abandon(), deliver()
  // ignores this error.
  ~DropGuard() { waiter_->deliver(core::fail(std::move(error_))); }
  DropGuard(const DropGuard&) = delete;
  DropGuard& operator=(const DropGuard&) = delete;

  ReplyWaiter& waiter() const { return *waiter_; }

 private:
  std::shared_ptr<ReplyWaiter> waiter_;
  std::string error_;
};

}  // namespace

ReplyChannel ReplyWaiter::channel(std::string dropped_error) {
  auto guard = std::make_shared<DropGuard>(shared_from_this(), std::move(dropped_error));
  return ReplyChannel::for_replies(
      [guard](core::Result<core::JsonReply> outcome) { guard->waiter().deliver(std::move(outcome)); });
}

std::optional<core::Result<core::JsonReply>> ReplyWaiter::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate covers spurious wakeups; deliver() stores nothing once abandoned, so a stored
  // answer always came first and is returned.
  done_.wait(lock, [this] { return abandoned_ || outcome_.has_value(); });
  if (outcome_) return std::move(outcome_);
  return std::nullopt;
}

void ReplyWaiter::abandon() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    abandoned_ = true;
  }
  done_.notify_all();
}

void ReplyWaiter::deliver(core::Result<core::JsonReply> outcome) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (abandoned_ || outcome_) return;
    outcome_ = std::move(outcome);
  }
  done_.notify_all();
}

}  // namespace talmosk::shell
