#include "project_host/guard/guarded_read_ahead.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace talmosk::project_host {

GuardedReadAhead::GuardedReadAhead(const ProjectFolderReader* folder, std::vector<std::string> paths,
                                   std::size_t helpers)
    : folder_(folder), paths_(std::move(paths)), runs_(kRunsAhead) {
  for (Run& run : runs_) run.texts.resize(kRunLength);
  if (folder_ == nullptr || paths_.size() < kMinimumFilesForHelpers) return;
  helpers = std::min(helpers, kRunsAhead - 1);
  helpers_.reserve(helpers);
  for (std::size_t started = 0; started < helpers; ++started) {
    try {
      helpers_.emplace_back([this] { help(); });
    } catch (const std::system_error&) {
      break;  // the caller's thread reads what no helper takes
    }
  }
}

GuardedReadAhead::~GuardedReadAhead() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  slot_free_.notify_all();
  helpers_.clear();  // joins
}

void GuardedReadAhead::read_run(std::size_t run) {
  Run& slot = runs_[run % kRunsAhead];
  slot.failure = nullptr;
  const std::size_t first = run * kRunLength;
  const std::size_t count = std::min(kRunLength, paths_.size() - first);
  try {
    for (std::size_t at = 0; at < count; ++at) {
      std::string& text = slot.texts[at];
      if (folder_ == nullptr || !folder_->read_text(paths_[first + at], text)) text.clear();
    }
  } catch (...) {
    slot.failure = std::current_exception();
  }
}

void GuardedReadAhead::help() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // A run's slot is free once the run that last used it was handed out
    // whole.
    ++helpers_waiting_;
    slot_free_.wait(lock, [this] {
      return stopping_ || claimed_ >= run_count() || claimed_ < consumed_ + kRunsAhead;
    });
    --helpers_waiting_;
    if (stopping_ || claimed_ >= run_count()) return;
    const std::size_t run = claimed_++;
    lock.unlock();
    read_run(run);
    lock.lock();
    runs_[run % kRunsAhead].ready = true;
    if (caller_waiting_ && run == consumed_) run_ready_.notify_one();
  }
}

const std::string& GuardedReadAhead::next() {
  static const std::string kPastTheEnd;
  if (next_path_ >= paths_.size()) return kPastTheEnd;
  const std::size_t run = next_path_ / kRunLength;
  const std::size_t at = next_path_ % kRunLength;
  ++next_path_;
  Run& slot = runs_[run % kRunsAhead];
  if (at > 0) return slot.texts[at];  // the caller's run is already here
  std::unique_lock lock(mutex_);
  if (run > 0) {  // the run handed out before this one is done with
    runs_[(run - 1) % kRunsAhead].ready = false;
    consumed_ = run;
    if (helpers_waiting_ > 0) slot_free_.notify_one();
  }
  if (claimed_ == run) {
    // No helper has taken it: read it here (its slot is free, every
    // earlier run having been released).
    ++claimed_;
    lock.unlock();
    read_run(run);
    lock.lock();
    slot.ready = true;
  } else {
    caller_waiting_ = true;
    run_ready_.wait(lock, [&slot] { return slot.ready; });
    caller_waiting_ = false;
  }
  if (slot.failure) std::rethrow_exception(slot.failure);
  return slot.texts[at];
}

}  // namespace talmosk::project_host
