// Wall-clock time for the whole process, behind a clock that tests replace.
//
// Production code asks get_unix_time_ms() (or now()) and never reads the
// system clock itself, so a test can pin the time with ScopedClock instead of
// sleeping. The active clock is process-wide; swapping it is meant for tests
// and is not synchronised with concurrent readers beyond an atomic pointer.
#pragma once

#include <chrono>
#include <string>

namespace talmosk::core {

using SystemTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SystemTime now() const = 0;
};

// The clock in force: the system clock unless a ScopedClock is alive.
const Clock& active_clock();
SystemTime now();

// Current time as Unix epoch milliseconds in plain decimal text: whole
// milliseconds truncated toward the epoch, "0" for any instant before 1970.
// Never fails.
std::string get_unix_time_ms();

// The same rule applied to a given instant.
std::string unix_time_ms_text(SystemTime at);

// A fixed or hand-advanced clock for tests.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(SystemTime at) : at_(at) {}
  SystemTime now() const override { return at_; }
  void set(SystemTime at) { at_ = at; }
  void advance(std::chrono::nanoseconds by) { at_ += by; }

 private:
  SystemTime at_;
};

// Installs `clock` as the active clock for its own lifetime; the previous
// clock comes back when it ends. `clock` must outlive this object.
class ScopedClock {
 public:
  explicit ScopedClock(const Clock& clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  const Clock* previous_;
};

}  // namespace talmosk::core
