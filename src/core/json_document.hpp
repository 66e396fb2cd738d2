// Parsing a stored document when its reader needs more than parse_json
// gives: the place where the text stops being JSON (for a message a person
// can act on), and members left out while reading.
//
// Leaving a member out while reading, rather than erasing it afterwards, keeps
// its contents from ever being built: a file whose deep nesting lies wholly in
// left-out members parses, and the nesting limit of parse_json applies to what
// is kept. Pure functions, safe to call from any thread; a filter is called on
// the calling thread only.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace talmosk::core {

// A place in a text, both counted from 1; columns count characters (UTF-8
// sequences), not bytes.
struct TextPlace {
  std::size_t line = 1;
  std::size_t column = 1;
};

// The place of the byte at `offset` (an offset at or past the end names the
// place just after the last character).
TextPlace text_place_at(std::string_view text, std::size_t offset);

struct JsonParseFailure {
  std::string message;             // the text parse_json reports
  std::optional<TextPlace> place;  // where the text stops being JSON; none when it is too deep or a number overflows
  bool too_deep = false;           // the nesting limit of parse_json, on what would be kept
};

// Where a member being read sits, seen from the object that holds it outwards.
// Valid only during the filter call that receives it.
class JsonReadPath {
 public:
  struct Container {
    bool is_array;
    std::string reading_key;  // in an object: the key of the member being read
  };
  explicit JsonReadPath(const std::vector<Container>& containers) : containers_(containers) {}

  // Number of open containers, the holding object included.
  std::size_t depth() const { return containers_.size(); }
  // The container `up` levels out from the holding object (0 is the holding
  // object); up < depth().
  bool is_array(std::size_t up) const { return at(up).is_array; }
  // The key under which that container sits in its parent: empty for an array
  // element or the root.
  std::string_view key(std::size_t up) const;

 private:
  const Container& at(std::size_t up) const { return containers_[containers_.size() - 1 - up]; }
  const std::vector<Container>& containers_;
};

// True for a member to leave out, with everything it holds.
using JsonMemberFilter = std::function<bool(const JsonReadPath& path, std::string_view key)>;

// Parses exactly one JSON value, as parse_json does, reporting where a syntax
// error lies and leaving out the members `leave_out` names (none when empty).
// Duplicate keys keep the last value, as parse_json does.
std::expected<Json, JsonParseFailure> parse_json_document(std::string_view text,
                                                          const JsonMemberFilter& leave_out = {});

// parse_json_document of a stored file's text, failing in words a person can
// act on, which name the file as `file_name` and never quote its text:
// "<file_name> is not valid JSON (line L, column C)." (without the place for a
// number too large to hold) or "<file_name> is nested deeper than 512
// levels.". Text that starts with a UTF-8 byte-order mark is not JSON (line 1,
// column 1), though the JSON library alone would skip the mark.
Result<Json> parse_json_file_text(std::string_view file_name, std::string_view text,
                                  const JsonMemberFilter& leave_out = {});

}  // namespace talmosk::core
