/*
 * Builds record ids from a prefix, a millisecond stamp kept unique within the process, and the
 * process id, and checks that a string can serve as one file-name segment.
 */
#include "chat/chat_ids.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>

#include "core/clock.hpp"

namespace talmosk::chat {
namespace {

// The last millisecond value handed out, shared by all threads calling make_timestamped_id.
std::atomic<std::uint64_t> last_chat_id_ms{0};

// The clock's milliseconds, moved past every value handed out before.
std::uint64_t next_unique_ms() {
  const std::string now_text = core::get_unix_time_ms();
  std::uint64_t now = 0;
  std::from_chars(now_text.data(), now_text.data() + now_text.size(), now);
  std::uint64_t last = last_chat_id_ms.load();
  for (;;) {
    // If the clock reads 1000 and 1000 was already used, 1001 is taken; on a lost race
    // compare_exchange_weak reloads last and the choice is recomputed.
    const std::uint64_t chosen = now > last ? now : last + 1;
    if (last_chat_id_ms.compare_exchange_weak(last, chosen)) return chosen;
  }
}

}  // namespace

std::string make_timestamped_id(std::string_view prefix) {
  std::string id(prefix);
  id.append("-").append(std::to_string(next_unique_ms())).append("-").append(std::to_string(::getpid()));
  return id;
}

core::Result<void> validate_safe_filename_segment(std::string_view value, std::string_view label) {
  const bool allowed_bytes = std::all_of(value.begin(), value.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
  if (value.empty() || value.size() > 160 || !allowed_bytes || value == "." || value == "..") {
    return core::fail(std::string(label) + " must be a safe filename segment.");
  }
  return {};
}

}  // namespace talmosk::chat
