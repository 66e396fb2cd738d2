// A command's answer on its way to the page: a JSON value, or the same value
// already written as compact JSON text.
//
// Most answers are small JSON values that the transport writes when it sends
// them. An answer of tens of megabytes (every body of a book) is better
// written once, by the code that gathers it, straight into the text that goes
// out, instead of being held as a tree of copies and written afterwards. A
// written reply carries that text; the transport sends it as it is.
//
// A JsonReply owns its value or text and is moved, not shared; it is a plain
// value (no thread affinity).
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "core/json.hpp"

namespace talmosk::core {

class JsonReply {
 public:
  // A reply holding a JSON value, written by the transport.
  JsonReply(Json value) : value_(std::move(value)) {}  // NOLINT: implicit, as a body answers a Json

  // A reply already written. `compact_text` must be exactly what
  // append_compact_json writes for the value it stands for, and every string
  // in it valid UTF-8 (the writer checks what it writes and answers the
  // reply's error instead when a string is not): the transport sends it
  // without looking at it again.
  static JsonReply written(std::string compact_text) {
    JsonReply reply(Json{});
    reply.written_ = true;
    reply.text_ = std::move(compact_text);
    return reply;
  }

  bool is_written() const { return written_; }

  // The text of a written reply; empty for a value.
  const std::string& text() const { return text_; }

  // The value; for a written reply, its text read back (for callers that look
  // into an answer, which the transport never does). Leaves *this empty.
  Json take_json() &&;

  // The value of a reply that is not written; null for a written one.
  const Json& value() const { return value_; }

  // The text of a written reply, moved out (for give_back_reply_buffer once
  // it is sent). Leaves *this empty.
  std::string take_text() && { return std::move(text_); }

 private:
  Json value_;
  std::string text_;
  bool written_ = false;
};

// Buffers for written replies. A reply of tens of megabytes written into
// freshly mapped memory takes a page fault, and the system's zeroing of the
// page, for every page it fills; on a virtual machine that costs more than
// writing its bytes. So the transport hands a written reply's buffer back
// once it is sent, and the next written reply is written into it. One spare
// buffer is kept (the larger one offered), none above kMaxSpareReplyBytes:
// the memory the process keeps for this is bounded by that. Safe from any
// thread.
inline constexpr std::size_t kMaxSpareReplyBytes = std::size_t{64} << 20;

// The spare buffer, emptied (its capacity kept), or a new empty string.
std::string take_reply_buffer();

// Offers a sent reply's buffer for the next written reply.
void give_back_reply_buffer(std::string buffer);

}  // namespace talmosk::core
