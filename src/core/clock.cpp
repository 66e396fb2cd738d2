#include "core/clock.hpp"

#include <atomic>

namespace talmosk::core {
namespace {

class SystemClock final : public Clock {
 public:
  SystemTime now() const override { return std::chrono::system_clock::now(); }
};

// Never destroyed: pool threads that are not joined at exit may still ask
// for the time while static destructors run.
const SystemClock& system_clock() {
  static const SystemClock* const clock = new SystemClock();
  return *clock;
}

std::atomic<const Clock*>& clock_slot() {
  static std::atomic<const Clock*> slot{&system_clock()};
  return slot;
}

}  // namespace

const Clock& active_clock() { return *clock_slot().load(std::memory_order_acquire); }

SystemTime now() { return active_clock().now(); }

std::string unix_time_ms_text(SystemTime at) {
  const auto since_epoch = at.time_since_epoch();
  if (since_epoch.count() < 0) return "0";
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch);
  return std::to_string(ms.count());
}

std::string get_unix_time_ms() { return unix_time_ms_text(now()); }

ScopedClock::ScopedClock(const Clock& clock)
    : previous_(clock_slot().exchange(&clock, std::memory_order_acq_rel)) {}

ScopedClock::~ScopedClock() { clock_slot().store(previous_, std::memory_order_release); }

}  // namespace talmosk::core
