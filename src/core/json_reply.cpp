#include "core/json_reply.hpp"

#include <mutex>

namespace talmosk::core {
namespace {

struct SpareReplyBuffer {
  std::mutex mutex;
  std::string buffer;  // guarded by mutex
};

SpareReplyBuffer& spare_reply_buffer() {
  static SpareReplyBuffer spare;
  return spare;
}

}  // namespace

std::string take_reply_buffer() {
  SpareReplyBuffer& spare = spare_reply_buffer();
  std::string buffer;
  {
    std::lock_guard<std::mutex> lock(spare.mutex);
    buffer.swap(spare.buffer);
  }
  buffer.clear();
  return buffer;
}

void give_back_reply_buffer(std::string buffer) {
  if (buffer.capacity() > kMaxSpareReplyBytes) return;
  SpareReplyBuffer& spare = spare_reply_buffer();
  std::lock_guard<std::mutex> lock(spare.mutex);
  // The one kept is the larger; the other is freed once the lock is gone.
  if (buffer.capacity() > spare.buffer.capacity()) buffer.swap(spare.buffer);
}

Json JsonReply::take_json() && {
  if (!written_) return std::move(value_);
  // The writer's contract makes the text valid JSON; text that breaks it
  // reads back as a discarded value rather than taking the caller down.
  Json parsed = Json::parse(text_, nullptr, /*allow_exceptions=*/false);
  text_.clear();
  return parsed;
}

}  // namespace talmosk::core
