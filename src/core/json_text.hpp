// Writing and checking JSON text for replies that may be tens of megabytes:
// the reply is written once, straight into the buffer that goes out, and its
// strings are checked where they lie instead of by writing it twice.
//
// Pure functions, safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::core {

// Appends the compact text of `value` to `out`: the same bytes as
// to_compact_json(value), without a string of its own in between. Valid
// strings, the bulk of a large reply, are copied in runs between the bytes
// that need an escape rather than decoded character by character.
void append_compact_json(const Json& value, std::string& out);

// The compact text of an object together with where one member's value lies
// in it, for writers that store several documents differing only in that
// member: the text is written once, then changed in place for each document
// (only the member's value and the bytes after it move; no second buffer).
class CompactJsonWithMember {
 public:
  // None when `object` is not an object or lacks the member.
  static std::optional<CompactJsonWithMember> write(const Json& object, std::string_view member);

  // The object's compact text (to_compact_json's bytes) with the member's
  // value as last set.
  const std::string& text() const { return text_; }

  // Puts `value` in place as the member's value.
  void set_value(const Json& value);

 private:
  CompactJsonWithMember() = default;
  std::string text_;
  std::size_t at_ = 0;    // where the value starts: right after the member's name and colon
  std::size_t size_ = 0;  // the value's length in `text_`
};

// Appends `text` quoted and escaped: the bytes append_compact_json writes for
// a string holding `text`. `text` must be valid UTF-8 (check it first with
// is_valid_utf8); other bytes are copied as they are, unrepaired.
void append_valid_json_string(std::string_view text, std::string& out);

// Grows `text`, a reply of many megabytes about to be written from start to
// end, to a capacity of exactly `capacity` bytes (nothing when it has that
// already), and asks the system to back the new buffer with huge pages where
// it allows that: written into fresh memory 4 KB at a time, such a text takes
// a page fault per 4 KB, which costs more than writing its bytes on a virtual
// machine. The advice is only a hint; the text's bytes are unchanged.
void reserve_large_text(std::string& text, std::size_t capacity);

// True when every string and every object key in `value` is valid UTF-8,
// which is exactly when writing it without repair cannot fail.
bool json_text_is_valid_utf8(const Json& value);

// Makes `value` exactly what parse_json reads back from its compact text, so
// a document just written need not be parsed again: non-negative signed
// integers become unsigned ones, as the parser reads them. False when no
// value reads back the same: a string or key that is not valid UTF-8 (it is
// written repaired), a float that is not finite (written as null), a binary
// value, or nesting deeper than parse_json reads. `value` may then be partly
// changed.
bool make_json_as_parsed(Json& value);

// Nothing when `value` can be written as a reply; otherwise the error it is
// refused with: "JSON error: " and the JSON library's own message for the
// first string, in writing order, that is not valid UTF-8.
Result<void> check_json_writable(const Json& value);

}  // namespace talmosk::core

namespace talmosk::core {

// The canonical text that content hashes are taken over: null, booleans,
// numbers and strings as the compact writer emits them; arrays as
// "[" items joined by "," "]"; objects as "{" members in byte order of their
// keys, each the key as plain text (no quotes, no escapes), ":" and the
// value's text, joined by "," "}". No white space is added.
std::string json_value_to_compact_text(const Json& value);

}  // namespace talmosk::core
