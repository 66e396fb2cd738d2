#include "chat/chat_ids.hpp"

#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdint>

#include "core/clock.hpp"

namespace talmosk::chat {
namespace {

std::atomic<std::uint64_t> last_chat_id_ms{0};

// The clock's milliseconds, moved past every value handed out before.
std::uint64_t next_unique_ms() {
  const std::string now_text = core::get_unix_time_ms();
  std::uint64_t now = 0;
  std::from_chars(now_text.data(), now_text.data() + now_text.size(), now);
  std::uint64_t last = last_chat_id_ms.load();
  for (;;) {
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

}  // namespace talmosk::chat
