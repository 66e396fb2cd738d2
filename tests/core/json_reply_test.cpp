#include "core/json_reply.hpp"

#include <string>

#include <gtest/gtest.h>

#include "core/json_text.hpp"

namespace talmosk::core {
namespace json_reply_test {

TEST(JsonReply, AWrittenReplyReadsBackAsTheValueItStandsFor) {
  const Json value{{"chapters", Json::array({Json{{"id", "c1"}, {"original", "a\n\"b\""}}})}, {"success", true}};
  std::string text;
  append_compact_json(value, text);
  JsonReply written = JsonReply::written(text);
  EXPECT_TRUE(written.is_written());
  EXPECT_EQ(written.text(), text);
  EXPECT_EQ(std::move(written).take_json(), value);

  JsonReply plain(value);
  EXPECT_FALSE(plain.is_written());
  EXPECT_EQ(plain.value(), value);
  EXPECT_EQ(std::move(plain).take_json(), value);
}

// The spare buffer is the larger of those handed back, never one above the
// bound, and comes back empty with its memory.
TEST(JsonReply, OneSpareReplyBufferIsKept) {
  (void)take_reply_buffer();  // whatever an earlier test left
  const auto buffer_of = [](std::size_t capacity) {
    std::string buffer;
    buffer.reserve(capacity);
    buffer.assign("old text");
    return buffer;
  };
  give_back_reply_buffer(buffer_of(1000));
  give_back_reply_buffer(buffer_of(5000));
  give_back_reply_buffer(buffer_of(2000));
  give_back_reply_buffer(buffer_of(kMaxSpareReplyBytes + 1));
  const std::string spare = take_reply_buffer();
  EXPECT_TRUE(spare.empty());
  EXPECT_GE(spare.capacity(), 5000u);
  EXPECT_LT(spare.capacity(), kMaxSpareReplyBytes);
  EXPECT_LT(take_reply_buffer().capacity(), 1000u);  // taken: nothing is left
}

}  // namespace json_reply_test
}  // namespace talmosk::core
